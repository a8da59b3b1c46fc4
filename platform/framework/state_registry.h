#pragma once
// One value per type, registered before the application is built and looked up by type from
// any thread afterwards. The map itself never changes once the application runs, so lookups
// need no lock; each value guards its own fields.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace quillo::platform {

class StateRegistry {
  public:
    // Returns false when a value of this type is registered already.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <class T>
    T& get() const {
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) {
            std::fprintf(stderr, "state not managed for field: %s\n", typeid(T).name());
            std::abort();
        }
        return *static_cast<T*>(it->second.get());
    }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quillo::platform

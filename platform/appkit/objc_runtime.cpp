/*
 * Keeps interned selectors and allocated classes in one process-wide registry under one mutex,
 * while each class guards its own method table with its own mutex. Methods added with
 * class_addMethod are found by class_getInstanceMethod, which walks the superclass chain from the
 * object's class upward.
 */
#include "platform/appkit/objc_runtime.h"

#include <deque>
#include <string>

namespace quillo::platform::appkit {
namespace {

// Selectors and classes are never freed, so the pointers handed out stay valid.
struct Registry {
    std::mutex mutex;
    // Map nodes never move, so the returned &it->second stays valid as selectors are added;
    // std::less<> lets find take the string_view without building a string.
    std::map<std::string, Selector, std::less<>> selectors;
    // A deque's emplace_back does not move existing elements, so every Class pointer handed out
    // stays valid.
    std::deque<ObjcClass> classes;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

SEL sel_registerName(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.selectors.find(name);
    if (it == r.selectors.end()) {
        it = r.selectors.emplace(std::string(name), Selector{std::string(name)}).first;
    }
    return &it->second;
}

Class objc_allocateClassPair(Class superclass, std::string name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ObjcClass& cls = r.classes.emplace_back();
    cls.name = std::move(name);
    cls.superclass = superclass;
    return &cls;
}

Class object_getClass(id object) { return object == nullptr ? nullptr : object->isa; }

const Method* class_getInstanceMethod(Class cls, SEL sel) {
    for (; cls != nullptr; cls = cls->superclass) {
        // Only one class's mutex is held at a time, and only while its own table is searched.
        std::lock_guard lock(cls->mutex);
        auto it = cls->methods.find(sel);
        if (it != cls->methods.end()) return &it->second;
    }
    return nullptr;
}

bool class_addMethod(Class cls, SEL sel, IMP imp, const char* types) {
    if (cls == nullptr || sel == nullptr || imp == nullptr || types == nullptr) return false;
    std::lock_guard lock(cls->mutex);
    if (cls->fixed) return false;
    // emplace leaves an existing entry in place and yields false, so the first method added for a
    // selector is kept.
    return cls->methods.emplace(sel, Method{sel, imp, types}).second;
}

std::shared_ptr<Object> class_createInstance(Class cls) {
    return std::make_shared<Object>(Object{cls});
}

}  // namespace quillo::platform::appkit

#pragma once
// A small object runtime in the manner of libobjc, enough for a delegate to gain a method
// at run time: classes with a superclass and a method table keyed by selector, objects
// that know their class, interned selectors. Classes live for the whole process.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillo::platform::appkit {

struct Selector {
    std::string name;
};
using SEL = const Selector*;

struct ObjcClass;
using Class = ObjcClass*;

struct Object {
    Class isa;
};
using id = Object*;

// An implementation is called through the type its encoding names.
using IMP = void (*)();

struct Method {
    SEL name;
    IMP imp;
    std::string types;
};

// The same name always gives the same selector.
SEL sel_registerName(std::string_view name);

// A new class below `superclass` (none for a root class).
Class objc_allocateClassPair(Class superclass, std::string name);
Class object_getClass(id object);
// The method the class answers `sel` with, its own or inherited; null when none.
const Method* class_getInstanceMethod(Class cls, SEL sel);
// Adds to the class itself; false when the class itself has a method for `sel` already or
// does not take methods.
bool class_addMethod(Class cls, SEL sel, IMP imp, const char* types);

// An instance of the class, released when the last reference goes.
std::shared_ptr<Object> class_createInstance(Class cls);

struct ObjcClass {
    std::string name;
    Class superclass;
    // A class whose method list is fixed (as one built into a loaded image may be); only
    // tests set it, to reach the refusal of class_addMethod.
    bool fixed = false;
    std::mutex mutex;  // guards `methods`
    std::map<SEL, Method> methods;
};

}  // namespace quillo::platform::appkit

// Meta classes: the object model's record of a class (name, kind, base class, identifier), kept in
// a process-wide registry under the class name.
#pragma once

#include <string>

#include "XelGUID.h"
#include "XelHostExport.h"

// The kind of class a meta class describes.
enum ENUMTypeOfClass
{
  TypeOfClassInterface = 0,       // an interface: no instances of its own
  TypeOfClassImplementation = 1,  // a concrete implementation class
  TypeOfClassExtension = 2        // an extension of another class
};

class XELHOST_API XelMetaClass
{
public:
  XelMetaClass(const char* name, ENUMTypeOfClass kind, XelMetaClass* base, const char* extendedClass,
               const char* framework, long instanceSize);
  XelMetaClass(const XelMetaClass&) = delete;
  XelMetaClass& operator=(const XelMetaClass&) = delete;

  // The name the class was registered under; the pointer stays valid for the process's lifetime.
  const char* IsA() const { return _Name.c_str(); }
  // Non-zero when `name` is this class's name or that of a class on its chain of base meta classes;
  // 0 otherwise, and for a null name.
  int IsAKindOf(const char* name) const;
  // The class's 128-bit identifier, derived from its name (the same name always gives the same one).
  const _GUID& GetClassId() const { return _ClassId; }

  ENUMTypeOfClass GetTypeOfClass() const { return _Kind; }
  XelMetaClass* GetBaseMetaClass() const { return _Base; }
  const char* GetExtendedClassName() const { return _ExtendedClass.c_str(); }
  const char* GetFrameworkName() const { return _Framework.c_str(); }
  long GetInstanceSize() const { return _InstanceSize; }

private:
  std::string _Name;
  ENUMTypeOfClass _Kind;
  XelMetaClass* _Base;
  std::string _ExtendedClass;
  std::string _Framework;
  long _InstanceSize;
  _GUID _ClassId;
};

// Returns the meta class registered under `name`, registering it with the other arguments on the
// first request. The registry owns every meta class until the process ends, and answers the same
// meta class for the same name whatever the other arguments of later requests are. Safe to call
// from several threads at once. A null name gives null.
XELHOST_API XelMetaClass* fct_RetrieveMetaObject(const char* name, ENUMTypeOfClass kind, XelMetaClass* base,
                                                 const char* extendedClass, const char* framework, long instanceSize);

// How many times fct_RetrieveMetaObject has been asked for `name` in this process (for diagnostics).
XELHOST_API long XelMetaClassRequestCount(const char* name);

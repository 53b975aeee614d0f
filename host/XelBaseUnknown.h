// The root of the object model: a reference-counted object that answers interface queries and
// knows its meta class. Objects are created with a count of 1 and delete themselves when Release
// brings the count to 0.
#pragma once

#include <atomic>
#include <cstddef>

#include "XelGUID.h"
#include "XelHostExport.h"

class XelMetaClass;

// Result codes of the object model's operations.
typedef long XelResult;
inline constexpr XelResult XelOK = 0;
inline constexpr XelResult XelNoInterface = 0x80004002L;
inline constexpr XelResult XelNotImplemented = 0x80004001L;
inline constexpr XelResult XelInvalidArgument = 0x80070057L;

class XELHOST_API XelBaseUnknown
{
public:
  // Interface queries: when this object is of the class named (or identified), add a reference and
  // store this object in `object`; otherwise store null and return XelNoInterface.
  virtual XelResult QueryInterface(const _GUID& interfaceId, void** object);
  // Adds a reference; returns the new count.
  virtual unsigned long AddRef();
  // Drops a reference; returns the new count and deletes the object when it reaches 0.
  virtual unsigned long Release();
  // Scripting type information: this object model publishes none.
  virtual XelResult GetTypeInfoCount(unsigned int* count);
  virtual XelResult GetTypeInfo(unsigned int index, unsigned long locale, void** typeInfo);
  virtual XelResult GetIDsOfNames(const _GUID& interfaceId, char** names, unsigned int count, unsigned long locale,
                                  long* ids);
  virtual XelResult Invoke(long id, const _GUID& interfaceId, unsigned long locale, unsigned short flags,
                           void* parameters, void* result, void* exception, unsigned int* argumentError);
  virtual XelResult QueryInterface(const char* interfaceName, void** object);

protected:
  virtual ~XelBaseUnknown();

public:
  // The meta class of the object's class, its name, and whether it is of the named class or derives
  // from it.
  virtual XelMetaClass* GetMetaObject() const;
  virtual const char* IsA() const;
  virtual int IsAKindOf(const char* className) const;
  // The object that implements this one (itself, unless an implementation was set).
  virtual XelBaseUnknown* GetImpl() const;
  virtual void SetImpl(XelBaseUnknown* implementation);
  // Non-zero for a null object; real objects answer 0.
  virtual int IsNull() const;
  // Non-zero when `other` designates the same object (after following implementations).
  virtual int IsEqual(const XelBaseUnknown* other) const;
  // Lets a component react to a change of state of its owner; the base ignores it.
  virtual XelResult ChangeComponentState(int newState, XelBaseUnknown* owner);

  static XelMetaClass* MetaObject();

  // Allocation of every object of the model goes through these, so that deleting an object through
  // Release returns its memory to the allocator that made it.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory) noexcept;

  // The current reference count (diagnostics and tests).
  unsigned long GetRefCount() const { return _RefCount.load(); }

protected:
  XelBaseUnknown();
  // A copy is a new object: it starts with a count of 1 and no implementation of its own.
  XelBaseUnknown(const XelBaseUnknown&);
  // Assignment keeps the target's own count and implementation.
  XelBaseUnknown& operator=(const XelBaseUnknown&);

private:
  std::atomic<unsigned long> _RefCount;
  XelBaseUnknown* _Impl;
};

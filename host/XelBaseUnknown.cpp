/*
 * Gives objects of the model their default lifetime, class queries and identity. Both
 * QueryInterface forms reach the class through virtual calls, so a derived class changes their
 * answers by supplying its own meta class. A query that succeeds adds a reference, which the
 * caller must pair with a Release; the Release that brings the count to 0 deletes the object.
 */
#include "XelBaseUnknown.h"

#include <new>

#include "XelMetaClass.h"

XelBaseUnknown::XelBaseUnknown() : _RefCount(1), _Impl(nullptr) {}

XelBaseUnknown::XelBaseUnknown(const XelBaseUnknown&) : _RefCount(1), _Impl(nullptr) {}

XelBaseUnknown& XelBaseUnknown::operator=(const XelBaseUnknown&) { return *this; }

XelBaseUnknown::~XelBaseUnknown() = default;

XelResult XelBaseUnknown::QueryInterface(const _GUID& interfaceId, void** object)
{
  if (!object)
    return XelInvalidArgument;
  // Starts at the object's own class and climbs base by base, so the id of a base class matches
  // too; a null base ends the climb.
  for (const XelMetaClass* meta = GetMetaObject(); meta; meta = meta->GetBaseMetaClass())
    if (meta->GetClassId() == interfaceId)
    {
      AddRef();
      *object = this;
      return XelOK;
    }
  *object = nullptr;
  return XelNoInterface;
}

XelResult XelBaseUnknown::QueryInterface(const char* interfaceName, void** object)
{
  if (!object)
    return XelInvalidArgument;
  if (interfaceName && IsAKindOf(interfaceName))
  {
    AddRef();
    *object = this;
    return XelOK;
  }
  *object = nullptr;
  return XelNoInterface;
}

unsigned long XelBaseUnknown::AddRef() { return ++_RefCount; }

unsigned long XelBaseUnknown::Release()
{
  // The new count is kept in a local because the member is gone once the object is deleted.
  const unsigned long count = --_RefCount;
  if (count == 0)
    delete this;
  return count;
}

XelResult XelBaseUnknown::GetTypeInfoCount(unsigned int* count)
{
  if (!count)
    return XelInvalidArgument;
  *count = 0;
  return XelOK;
}

XelResult XelBaseUnknown::GetTypeInfo(unsigned int, unsigned long, void** typeInfo)
{
  if (typeInfo)
    *typeInfo = nullptr;
  return XelNotImplemented;
}

XelResult XelBaseUnknown::GetIDsOfNames(const _GUID&, char**, unsigned int, unsigned long, long*)
{
  return XelNotImplemented;
}

XelResult XelBaseUnknown::Invoke(long, const _GUID&, unsigned long, unsigned short, void*, void*, void*, unsigned int*)
{
  return XelNotImplemented;
}

XelMetaClass* XelBaseUnknown::MetaObject()
{
  static XelMetaClass* const meta = fct_RetrieveMetaObject("XelBaseUnknown", TypeOfClassInterface, nullptr, "XelNull",
                                                           "System", sizeof(XelBaseUnknown));
  return meta;
}

XelMetaClass* XelBaseUnknown::GetMetaObject() const { return MetaObject(); }

const char* XelBaseUnknown::IsA() const { return GetMetaObject()->IsA(); }

int XelBaseUnknown::IsAKindOf(const char* className) const { return GetMetaObject()->IsAKindOf(className); }

// Follows one link only: if A's implementation is B and B's is C, A answers B.
XelBaseUnknown* XelBaseUnknown::GetImpl() const { return _Impl ? _Impl : const_cast<XelBaseUnknown*>(this); }

// Stores the pointer without adding a reference, so the caller must keep the implementation alive
// while it is set; null makes the object its own implementation again.
void XelBaseUnknown::SetImpl(XelBaseUnknown* implementation) { _Impl = implementation; }

int XelBaseUnknown::IsNull() const { return 0; }

// Both sides are resolved first, so an object whose implementation is B equals B itself. A null
// `other` gives 0.
int XelBaseUnknown::IsEqual(const XelBaseUnknown* other) const { return other && other->GetImpl() == GetImpl(); }

XelResult XelBaseUnknown::ChangeComponentState(int, XelBaseUnknown*) { return XelOK; }

void* XelBaseUnknown::operator new(std::size_t size) { return ::operator new(size); }

void XelBaseUnknown::operator delete(void* memory) noexcept { ::operator delete(memory); }

/*
 * Builds meta classes on demand and keeps one per name until the process ends. A request takes the
 * registry lock, counts itself, then finds or creates the entry, whose identifier comes from the
 * name alone. Base pointers link entries into chains that kind-of queries walk without the lock,
 * which works because entries are not modified or removed once built.
 */
#include "XelMetaClass.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace
{
// FNV-1a over the name, seeded: two seeds give the 128 bits of a class identifier.
std::uint64_t HashName(const std::string& name, std::uint64_t seed)
{
  std::uint64_t hash = seed;
  for (unsigned char c : name)
  {
    // The unsigned char keeps bytes above 127 from sign-extending into the hash; the
    // multiplication wraps modulo 2^64.
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

_GUID ClassIdFromName(const std::string& name)
{
  const std::uint64_t high = HashName(name, 0xcbf29ce484222325ULL);
  const std::uint64_t low = HashName(name, 0x84222325cbf29ce4ULL);
  _GUID id{};
  // A high of 0x1122334455667788 gives Data1 0x11223344, Data2 0x5566 and Data3 0x7788; Data4
  // takes low from its top byte down.
  id.Data1 = static_cast<std::uint32_t>(high >> 32);
  id.Data2 = static_cast<std::uint16_t>(high >> 16);
  id.Data3 = static_cast<std::uint16_t>(high);
  for (int i = 0; i < 8; ++i)
    id.Data4[i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  return id;
}

struct Registry
{
  std::mutex lock;
  std::map<std::string, std::unique_ptr<XelMetaClass>> classes;
  std::map<std::string, long> requests;
};

// Built on first use and never destroyed, so that meta classes outlive every static object that
// may still ask for its class name while the process shuts down.
Registry& TheRegistry()
{
  static Registry* registry = new Registry;
  return *registry;
}
}  // namespace

// _ClassId is computed from _Name, so _Name must stay declared before it in the class.
XelMetaClass::XelMetaClass(const char* name, ENUMTypeOfClass kind, XelMetaClass* base, const char* extendedClass,
                           const char* framework, long instanceSize)
  : _Name(name ? name : ""), _Kind(kind), _Base(base), _ExtendedClass(extendedClass ? extendedClass : ""),
    _Framework(framework ? framework : ""), _InstanceSize(instanceSize), _ClassId(ClassIdFromName(_Name))
{}

int XelMetaClass::IsAKindOf(const char* name) const
{
  if (!name)
    return 0;
  for (const XelMetaClass* meta = this; meta; meta = meta->_Base)
    if (std::strcmp(meta->_Name.c_str(), name) == 0)
      return 1;
  return 0;
}

XelMetaClass* fct_RetrieveMetaObject(const char* name, ENUMTypeOfClass kind, XelMetaClass* base,
                                     const char* extendedClass, const char* framework, long instanceSize)
{
  if (!name)
    return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  ++registry.requests[name];
  // A new name inserts an empty pointer, filled below; if construction throws, it stays empty and
  // the next request retries.
  std::unique_ptr<XelMetaClass>& slot = registry.classes[name];
  if (!slot)
    slot = std::make_unique<XelMetaClass>(name, kind, base, extendedClass, framework, instanceSize);
  return slot.get();
}

long XelMetaClassRequestCount(const char* name)
{
  if (!name)
    return 0;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Uses find because operator[] would add an entry for a name never requested.
  const auto found = registry.requests.find(name);
  return found == registry.requests.end() ? 0 : found->second;
}

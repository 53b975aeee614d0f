/*
 * Keeps two separate kinds of record for an object: callbacks, which Dispatch runs when an event
 * is published, and interface subscriptions, which are only stored and removed here. Callback
 * calls are forwarded to the object's callback manager, which hands out an id for each entry and
 * can drop entries by id, event or subscriber. Subscriptions by GUID and by name live in separate
 * lists, so removing one form leaves the other in place.
 */
#include "XelEventSubscriber.h"

#include <algorithm>
#include <cstring>

#include "XelMetaClass.h"

XelCallbackId XelCallbackManager::Add(const char* event, XelCallbackFunction function, void* clientData,
                                      XelEventSubscriber* subscriber)
{
  // A refused registration returns 0 and uses up no id.
  if (!event || !function)
    return 0;
  const XelCallbackId id = _NextId++;
  _Entries.push_back(Entry{id, event, function, clientData, subscriber});
  return id;
}

namespace
{
// Shared by the three removal methods. The entries that stay keep their order, so callbacks still
// run in the order they were added. With ids 1, 2, 3 and a match on 2, the list becomes 1, 3 and
// the result is 1.
template <typename Predicate>
int RemoveIf(std::vector<XelCallbackManager::Entry>& entries, Predicate predicate)
{
  const auto end = std::remove_if(entries.begin(), entries.end(), predicate);
  // Counted before the erase, which invalidates `end`.
  const int removed = static_cast<int>(entries.end() - end);
  entries.erase(end, entries.end());
  return removed;
}
}  // namespace

int XelCallbackManager::Remove(XelCallbackId id)
{
  return RemoveIf(_Entries, [id](const Entry& e) { return e.id == id; });
}

int XelCallbackManager::RemoveEvent(const char* event)
{
  if (!event)
    return 0;
  return RemoveIf(_Entries, [event](const Entry& e) { return e.event == event; });
}

// Null is matched like any other value: it removes the entries that were added without a
// subscriber.
int XelCallbackManager::RemoveSubscriber(const XelEventSubscriber* subscriber)
{
  return RemoveIf(_Entries, [subscriber](const Entry& e) { return e.subscriber == subscriber; });
}

void XelCallbackManager::Dispatch(XelEventSubscriber* publisher, const char* event, void* eventData) const
{
  // Copied first: a callback may add or remove callbacks on the publisher.
  const std::vector<Entry> entries = _Entries;
  // Because the loop runs over the copy, a callback removed during this dispatch is still called
  // if its turn has not come, and one added now waits for the next dispatch. Client data must
  // therefore stay valid until the dispatch ends.
  for (const Entry& e : entries)
    if (e.event == event)
      e.function(publisher, event, e.clientData, eventData);
}

// Only the base part is given the source; callbacks and subscriptions are not carried over to the
// copy.
XelEventSubscriber::XelEventSubscriber(const XelEventSubscriber& source) : XelBaseUnknown(source) {}

// The target keeps its own callbacks and subscriptions.
XelEventSubscriber& XelEventSubscriber::operator=(const XelEventSubscriber& source)
{
  XelBaseUnknown::operator=(source);
  return *this;
}

XelEventSubscriber::~XelEventSubscriber() = default;

XelCallbackId XelEventSubscriber::AddCallback(const char* event, XelCallbackFunction function, void* clientData,
                                              XelEventSubscriber* subscriber)
{
  return _Callbacks.Add(event, function, clientData, subscriber);
}

int XelEventSubscriber::RemoveCallback(XelCallbackId id) { return _Callbacks.Remove(id); }

int XelEventSubscriber::RemoveCallbacksOn(const char* event) { return _Callbacks.RemoveEvent(event); }

int XelEventSubscriber::RemoveSubscriberCallbacks(const XelEventSubscriber* subscriber)
{
  return _Callbacks.RemoveSubscriber(subscriber);
}

XelCallbackManager* XelEventSubscriber::GetCallbackManager() { return &_Callbacks; }

// Duplicates are kept: adding the same id twice stores two entries, and one RemoveSubscriptionsOn
// call then removes both and returns 2.
int XelEventSubscriber::AddSubscription(const _GUID& interfaceId)
{
  _SubscribedIds.push_back(interfaceId);
  return 1;
}

int XelEventSubscriber::AddSubscription(const char* interfaceName)
{
  if (!interfaceName)
    return 0;
  _SubscribedNames.emplace_back(interfaceName);
  return 1;
}

int XelEventSubscriber::RemoveSubscriptionsOn(const _GUID& interfaceId)
{
  const auto end = std::remove(_SubscribedIds.begin(), _SubscribedIds.end(), interfaceId);
  const int removed = static_cast<int>(_SubscribedIds.end() - end);
  _SubscribedIds.erase(end, _SubscribedIds.end());
  return removed;
}

int XelEventSubscriber::RemoveSubscriptionsOn(const char* interfaceName)
{
  if (!interfaceName)
    return 0;
  // The name is wrapped in a string so that the comparison is by content, not by pointer.
  const auto end = std::remove(_SubscribedNames.begin(), _SubscribedNames.end(), std::string(interfaceName));
  const int removed = static_cast<int>(_SubscribedNames.end() - end);
  _SubscribedNames.erase(end, _SubscribedNames.end());
  return removed;
}

// Removing an interface's subscriptions and the callbacks they brought: this model keeps no
// callbacks per interface, so both forms remove the subscriptions alone.
int XelEventSubscriber::RemoveInterfaceSubscriptions(const _GUID& interfaceId)
{
  return RemoveSubscriptionsOn(interfaceId);
}

int XelEventSubscriber::RemoveInterfaceSubscriptions(const char* interfaceName)
{
  return RemoveSubscriptionsOn(interfaceName);
}

XelMetaClass* XelEventSubscriber::MetaObject()
{
  // Asking for the base's meta class here makes sure it exists first and links this class to it.
  static XelMetaClass* const meta = fct_RetrieveMetaObject("XelEventSubscriber", TypeOfClassInterface,
                                                           XelBaseUnknown::MetaObject(), "XelNull", "System",
                                                           sizeof(XelEventSubscriber));
  return meta;
}

XelMetaClass* XelEventSubscriber::GetMetaObject() const { return MetaObject(); }

// Asks this class's meta class directly, not through the virtual GetMetaObject, so a derived class
// must override this method as well to report its own name.
const char* XelEventSubscriber::IsA() const { return MetaObject()->IsA(); }

int XelEventSubscriber::IsAKindOf(const char* className) const { return MetaObject()->IsAKindOf(className); }

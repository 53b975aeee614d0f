// An object that publishes named events to callbacks and keeps a list of the interfaces it
// subscribes to. A host observes a material's changes by adding a callback for the event
// XelEventSubscriber::MaterialChangedEvent ("MaterialChanged") on its mapping operator.
#pragma once

#include <string>
#include <vector>

#include "XelBaseUnknown.h"
#include "XelHostExport.h"

class XelEventSubscriber;

// Called with the object that published the event, the event's name, the client data given to
// AddCallback, and the event's own data (for a material notification: a pointer to the
// XelMaterialNotificationType value).
typedef void (*XelCallbackFunction)(XelEventSubscriber* publisher, const char* event, void* clientData,
                                    void* eventData);
typedef unsigned long XelCallbackId;

// The callbacks one object publishes to, in the order they were added.
class XELHOST_API XelCallbackManager
{
public:
  struct Entry
  {
    XelCallbackId id;
    std::string event;
    XelCallbackFunction function;
    void* clientData;
    XelEventSubscriber* subscriber;
  };

  XelCallbackId Add(const char* event, XelCallbackFunction function, void* clientData, XelEventSubscriber* subscriber);
  int Remove(XelCallbackId id);
  int RemoveEvent(const char* event);
  int RemoveSubscriber(const XelEventSubscriber* subscriber);
  // Calls every callback registered for `event`, in order.
  void Dispatch(XelEventSubscriber* publisher, const char* event, void* eventData) const;
  std::size_t Size() const { return _Entries.size(); }

private:
  std::vector<Entry> _Entries;
  XelCallbackId _NextId = 1;
};

class XELHOST_API XelEventSubscriber : public XelBaseUnknown
{
public:
  static constexpr const char* MaterialChangedEvent = "MaterialChanged";

  // Registers `function` for `event` on this object; returns its id (0 for a null event or function).
  // `subscriber` names the object on whose behalf the callback is added (may be null).
  virtual XelCallbackId AddCallback(const char* event, XelCallbackFunction function, void* clientData,
                                    XelEventSubscriber* subscriber);
  // Removes the callback of that id; returns the number removed.
  virtual int RemoveCallback(XelCallbackId id);
  // Removes every callback registered for `event`; returns the number removed.
  virtual int RemoveCallbacksOn(const char* event);
  // Removes every callback added on behalf of `subscriber`; returns the number removed.
  virtual int RemoveSubscriberCallbacks(const XelEventSubscriber* subscriber);
  virtual XelCallbackManager* GetCallbackManager();
  // Subscriptions to an interface's events, by identifier or by name; each returns the number of
  // subscriptions added or removed.
  virtual int AddSubscription(const _GUID& interfaceId);
  virtual int AddSubscription(const char* interfaceName);
  virtual int RemoveSubscriptionsOn(const _GUID& interfaceId);
  virtual int RemoveSubscriptionsOn(const char* interfaceName);
  virtual int RemoveInterfaceSubscriptions(const _GUID& interfaceId);
  virtual int RemoveInterfaceSubscriptions(const char* interfaceName);

  XelMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* className) const override;
  static XelMetaClass* MetaObject();

protected:
  XelEventSubscriber() = default;
  // A copy is a new publisher: it starts with no callbacks and no subscriptions.
  XelEventSubscriber(const XelEventSubscriber& source);
  // Assignment keeps the target's own callbacks and subscriptions.
  XelEventSubscriber& operator=(const XelEventSubscriber& source);
  ~XelEventSubscriber() override;

private:
  XelCallbackManager _Callbacks;
  std::vector<_GUID> _SubscribedIds;
  std::vector<std::string> _SubscribedNames;
};

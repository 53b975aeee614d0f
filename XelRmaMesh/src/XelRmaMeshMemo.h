// The mapper's caches: a value kept with the key it was made for. Each key type compares exactly
// the bits its value depends on (the settings' values bit for bit, the arrays a step was given), so
// that a kept value is used only where making it again would give the same. Private to the mesh
// library.
#pragma once

#include <utility>

namespace xelrma::meshmap
{
template <typename Key, typename Value>
class Memo
{
public:
  // The kept value when it was made for a key equal to `probe` (Key == Probe), else null.
  template <typename Probe>
  Value* Find(const Probe& probe)
  {
    return _Valid && _Key == probe ? &_Value : nullptr;
  }

  // Makes the value for `key` with make(value), which is handed the value held before (to reuse its
  // buffers or to overwrite); a make that throws leaves the memo empty.
  template <typename Make>
  Value& Remake(Key key, Make&& make)
  {
    _Valid = false;
    make(_Value);
    _Key = std::move(key);
    _Valid = true;
    return _Value;
  }

  // The kept value for `key`, or a new one made with make(value).
  template <typename Make>
  Value& For(const Key& key, Make&& make)
  {
    if (Value* kept = Find(key))
      return *kept;
    return Remake(key, std::forward<Make>(make));
  }

  // Forgets the kept value, keeping its buffers for the next make.
  void Forget() { _Valid = false; }

private:
  Key _Key{};
  Value _Value{};
  bool _Valid = false;
};
}  // namespace xelrma::meshmap

#pragma once

// Owners for the GLib, GObject and WebKit handles the shell keeps.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace vornhale::shell {

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GCharDeleter {
  void operator()(gchar* s) const { g_free(s); }
};
using GCharPtr = std::unique_ptr<gchar, GCharDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

enum class Ref { adopt, take };  // "transfer full" is adopted, "transfer none" is taken

// A GObject reference: adopts or takes one on construction, drops it on
// destruction, takes another on copy.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(T* p, Ref how) : p_(p) {
    if (p_ && how == Ref::take) g_object_ref(p_);
  }
  GObjectPtr(const GObjectPtr& o) : GObjectPtr(o.p_, Ref::take) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { GObjectPtr().swap_with(*this); }

 private:
  void swap_with(GObjectPtr& o) { std::swap(p_, o.p_); }
  T* p_ = nullptr;
};

}  // namespace vornhale::shell

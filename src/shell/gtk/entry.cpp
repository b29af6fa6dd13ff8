// The module's one exported symbol; everything else is hidden.
#include "shell/gtk/gtk_toolkit.h"

namespace lm::gtk {
namespace {

// Forwards each call to the module's free functions and holds no state. The gtk:: prefix is
// essential: an unqualified name would find the member itself and recurse.
class GtkToolkit final : public toolkit::Toolkit {
 public:
  std::shared_ptr<toolkit::NativeWindow> new_window() const override { return gtk::new_window(); }
  std::optional<std::string> pick_folder(const std::string& title,
                                         const std::optional<std::string>& folder) const override {
    return gtk::pick_folder(title, folder);
  }
  void end_pickers() const override { gtk::end_pickers(); }
  bool launch_default_for_uri(const std::string& uri) const override { return gtk::launch_default_for_uri(uri); }
};

}  // namespace
}  // namespace lm::gtk

// C linkage keeps the symbol name unmangled for lookup by name. The static object stays owned
// here, so callers must not delete it.
extern "C" __attribute__((visibility("default"))) const lm::toolkit::Toolkit* lumerra_toolkit_v1() {
  static const lm::gtk::GtkToolkit toolkit;
  return &toolkit;
}

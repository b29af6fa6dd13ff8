#pragma once
// The system folder chooser (GtkFileChooserNative in folder mode), shared by the window and the
// windowless picker. GTK thread only.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lm::gtk {

class FolderChoosers {
 public:
  using Answer = std::function<void(std::optional<std::string>)>;

  FolderChoosers() = default;
  FolderChoosers(const FolderChoosers&) = delete;
  FolderChoosers& operator=(const FolderChoosers&) = delete;

  // Shows a chooser; `answer` is called once: with the chosen folder, or with nothing when the
  // user cancels or end_all() comes first.
  void show(const std::string& title, const std::optional<std::string>& folder, Answer answer);
  // Closes every open chooser, answering nothing. The owner calls it before letting go.
  void end_all();

 private:
  struct Open {
    FolderChoosers* owner;
    GtkFileChooserNative* dialog;
    Answer answer;
  };

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data);
  void finish(Open* entry, std::optional<std::string> chosen);

  std::vector<std::unique_ptr<Open>> open_;
};

}  // namespace lm::gtk

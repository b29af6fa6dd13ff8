/*
 * Shows folder dialogs and keeps an entry for each until it is answered. A user's response and a
 * forced end both pass through finish, which takes the entry off the list before calling back, so
 * no entry is answered twice.
 */
#include "shell/gtk/folder_choosers.h"

#include <algorithm>

namespace lm::gtk {

void FolderChoosers::show(const std::string& title, const std::optional<std::string>& folder, Answer answer) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder->c_str());
  // Each entry is allocated separately so its address survives growth of the vector; the signal
  // handler keeps that raw pointer.
  open_.push_back(std::make_unique<Open>(Open{this, dialog, std::move(answer)}));
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open_.back().get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Testing the list afresh each round also ends a chooser that an answer callback opens meanwhile.
void FolderChoosers::end_all() {
  while (!open_.empty()) finish(open_.back().get(), std::nullopt);
}

void FolderChoosers::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* entry = static_cast<Open*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  entry->owner->finish(entry, std::move(chosen));
}

void FolderChoosers::finish(Open* entry, std::optional<std::string> chosen) {
  const auto it = std::find_if(open_.begin(), open_.end(), [entry](const auto& e) { return e.get() == entry; });
  if (it == open_.end()) return;
  // Out of the list first: whatever hiding the dialog sets off finds it answered already.
  const std::unique_ptr<Open> done = std::move(*it);
  open_.erase(it);
  // Disconnected before hiding, so a late response cannot reach an entry about to be freed.
  g_signal_handlers_disconnect_by_data(done->dialog, done.get());
  done->answer(std::move(chosen));
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(done->dialog));
  g_object_unref(done->dialog);
}

}  // namespace lm::gtk

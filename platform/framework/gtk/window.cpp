/*
 * Window methods reach the window's toolkit record through the core, by label. Most of them post a
 * task that looks the window up only when it runs, so a window closed in the meantime is skipped
 * without error. Only title reads directly, and so it needs the main thread.
 */
#include "platform/appkit/application.h"
#include "platform/framework/gtk/app_core.h"

namespace quillo::platform {

Result<void> Window::close() const {
    // Not as a delete event through the toolkit, which drops it while a modal dialog (a
    // folder chooser) is up.
    return core_->post([core = core_.get(), label = label_] {
        if (WindowEntry* entry = core->find_window(label)) core->request_close(*entry);
    });
}

Result<std::string> Window::title() const {
    // A read cannot be posted and still return its value, so a call from any other thread is
    // refused.
    if (!appkit::is_main_thread()) return err("a window's title is read on the main thread");
    WindowEntry* entry = core_->find_window(label_);
    if (entry == nullptr) return err("window `" + label_ + "` not found");
    const char* title = gtk_window_get_title(GTK_WINDOW(entry->window));
    // A window with no title gives an empty string rather than a null pointer.
    return std::string(title ? title : "");
}

Result<void> Window::set_title(std::string title) const {
    return core_->post([core = core_.get(), label = label_, title = std::move(title)] {
        if (WindowEntry* entry = core->find_window(label)) {
            gtk_window_set_title(GTK_WINDOW(entry->window), title.c_str());
        }
    });
}

void Window::navigate(const Url& url) const {
    (void)core_->post([core = core_.get(), label = label_, url = url.str()] {
        if (WindowEntry* entry = core->find_window(label)) entry->load(url);
    });
}

FolderChooserShow Window::page_folder_chooser() const {
    WindowEntry* entry = core_->find_window(label_);
    // The page number is taken now, when the chooser is asked for. Here 0 marks a window already
    // gone, since replace_page never hands out 0.
    const std::uint64_t page = entry != nullptr ? entry->page : 0;
    return [core = core_, label = label_, page](FolderChooser chooser,
                                                std::function<void(ChosenFolder)> answered) {
        (void)core->post([core, label, page, chooser = std::move(chooser),
                          answered = std::move(answered)]() mutable {
            WindowEntry* entry = core->find_window(label);
            // A load since then has given the window a new page number (for example 4 taken here
            // against 5 now), so the answer is none and no chooser opens.
            if (entry == nullptr || page == 0 || entry->page != page) {
                return answered(std::nullopt);  // the page that asked is gone
            }
            show_folder_chooser(chooser, std::move(answered), page);
        });
    };
}

void Window::emit(std::string event, std::string json) const {
    (void)core_->post(
        [core = core_.get(), label = label_, event = std::move(event), json = std::move(json)] {
            if (WindowEntry* entry = core->find_window(label))
                core->bridge.emit(*entry, event, json);
        });
}

void Window::eval(std::string script) const {
    (void)core_->post([core = core_.get(), label = label_, script = std::move(script)] {
        if (WindowEntry* entry = core->find_window(label)) {
            // The script's length is passed and no callback is given, so neither the result nor
            // any error is collected.
            webkit_web_view_evaluate_javascript(entry->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
}

}  // namespace quillo::platform

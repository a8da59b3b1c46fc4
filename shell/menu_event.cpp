/*
 * route_menu_event only decides, from the id alone, and handle_menu_event carries the route out: a
 * link goes to the system opener, anything else is evaluated as script in window "main". The four
 * help ids map to fixed links built from product_website and support_email.
 */
#include "shell/menu_event.h"

#include <nlohmann/json.hpp>

#include "config/help_links.h"
#include "platform/opener/url_opener.h"

namespace quillo {

MenuRoute route_menu_event(std::string_view id) {
    const std::string site(product_website);
    if (id == "help-site") return OpenLink{site};
    if (id == "help-terms") return OpenLink{site + "/terms"};
    if (id == "help-privacy") return OpenLink{site + "/privacy"};
    if (id == "help-support") return OpenLink{"mailto:" + std::string(support_email)};
    // The id is JSON-encoded, so quotes or backslashes cannot end the string early (a"b becomes
    // "a\"b"), and bytes that are not valid UTF-8 are replaced instead of throwing.
    std::string detail = nlohmann::json(std::string(id))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return ForwardToPage{"window.dispatchEvent(new CustomEvent('quillo:menu',{detail:" + detail +
                         "}))"};
}

void handle_menu_event(const platform::AppHandle& app, const platform::MenuEvent& event) {
    MenuRoute route = route_menu_event(event.id);
    if (auto* link = std::get_if<OpenLink>(&route)) {
        (void)platform::open_url(link->url);
        return;
    }
    // Only ForwardToPage can remain once OpenLink has returned above; with no window "main" the
    // script is dropped.
    if (auto main = app.window("main")) main->eval(std::get<ForwardToPage>(route).script);
}

}  // namespace quillo

// The GTK and WebKitGTK side of the window shell: the window, the web view, the own URI scheme,
// the bridge's script message handler and the delivery of answers and events on the main thread.
#include "platform/log.hpp"
#include "platform/shell/serve.hpp"
#include "platform/shell/shell.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <thread>

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <gdk/gdkx.h>

namespace platform::shell {

namespace {

constexpr const char* kWorld = "velmora";
constexpr const char* kHandler = "velmora";
constexpr const char* kShellVersion = "1.0.0";

// Runs in an isolated script world of the top frame of our own pages only. It relays the page's
// calls (DOM events carrying JSON text) to the shell and the answers back; the page's own scripts
// cannot reach the message handler, and neither can any other frame or origin.
// Every call gets exactly one answer: one whose detail is not the JSON text of an object is answered
// at once with an error (under its id when it has a numeric one, else under null). The shell
// answers with a string (the result's JSON text) or with {error} (the error text); texts travel
// with their length, so a NUL inside one does not cut it.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.velmora;
  const answer = (id, ok, payload) => {
    const detail = JSON.stringify(ok ? { id, ok: true, json: payload } : { id, ok: false, error: payload });
    document.dispatchEvent(new CustomEvent('velmora:reply', { detail }));
  };
  document.addEventListener('velmora:invoke', (event) => {
    let id = null;
    let call = null;
    try { call = typeof event.detail === 'string' ? JSON.parse(event.detail) : null; } catch (_) { call = null; }
    if (call !== null && typeof call === 'object' && !Array.isArray(call)) {
      if (typeof call.id === 'number') id = call.id;
    } else {
      answer(id, false, 'malformed bridge message');
      return;
    }
    handler.postMessage(event.detail).then(
      (reply) => (typeof reply === 'string' ? answer(id, true, reply)
                                            : answer(id, false, String(reply && reply.error))),
      (err) => answer(id, false, err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err)));
  });
  document.documentElement && document.documentElement.setAttribute('data-velmora-bridge', '1');
})();)JS";

constexpr const char* kEventScript =
    "document.dispatchEvent(new CustomEvent('velmora:event', { detail: message }));";

struct Shell {
    AppContext context;
    std::vector<Plugin> plugins;
    InvokeHandler handler;
    std::shared_ptr<AppCore> core;
    std::function<void(AppHandle)> setup;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string label;
};

// The one shell of the process, touched only on the GTK main thread.
Shell* g_shell = nullptr;

template <class F>
void on_main_thread(F fn) {
    auto* heap = new F(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<F*>(data); });
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const bool host_ok = parsed != nullptr && g_strcmp0(g_uri_get_host(parsed), kHost) == 0;
    std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
    if (parsed != nullptr) g_uri_unref(parsed);
    std::optional<ServedAsset> served;
    if (host_ok && g_shell != nullptr && g_shell->context.assets != nullptr) {
        served = serve_asset(*g_shell->context.assets, path, g_shell->context.config.content_security_policy);
    }
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(served->body.size());
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
    if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    Shell* shell = g_shell;
    webkit_script_message_reply_ref(reply);
    const auto refuse = [reply](const char* text) {
        webkit_script_message_reply_return_error_message(reply, text);
        webkit_script_message_reply_unref(reply);
    };
    if (shell == nullptr || !shell->context.json || !jsc_value_is_string(value)) {
        refuse("malformed bridge message");
        return TRUE;
    }
    // The message's text with its length: a NUL inside it is part of the text (and makes it no
    // valid JSON), not its end.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    auto message = data != nullptr ? parse_bridge_message(*shell->context.json, std::string_view(data, size))
                                   : std::nullopt;
    if (bytes != nullptr) g_bytes_unref(bytes);
    if (!message) {
        refuse("malformed bridge message");
        return TRUE;
    }
    const char* page_uri = webkit_web_view_get_uri(shell->view);
    const bool own_origin = page_uri != nullptr && is_own_origin(page_uri);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    Responder responder([reply, js](bool ok, std::string answer) {
        on_main_thread([reply, js, ok, answer = std::move(answer)]() {
            // A result is answered as its JSON text, an error as {error: text}; both with their
            // length, so every character of either reaches the page.
            GBytes* answer_bytes = g_bytes_new(answer.data(), answer.size());
            JSCValue* text = jsc_value_new_string_from_bytes(js, answer_bytes);
            g_bytes_unref(answer_bytes);
            JSCValue* result = text;
            if (!ok) {
                result = jsc_value_new_object(js, nullptr, nullptr);
                jsc_value_object_set_property(result, "error", text);
                g_object_unref(text);
            }
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    });
    Invocation call{std::move(message->command), std::move(message->args), shell->label, std::move(responder),
                    AppHandle(shell->core)};
    Builder::dispatch(call, own_origin, shell->context, shell->plugins, shell->handler);
    return TRUE;
}

void emit_on_main(std::string event, std::string payload_json) {
    if (g_shell == nullptr || g_shell->view == nullptr) return;
    // Back-end events go only to our own page, never to a page the view was navigated to.
    const char* page_uri = webkit_web_view_get_uri(g_shell->view);
    if (page_uri == nullptr || !is_own_origin(page_uri)) return;
    const std::string message =
        "{\"event\":" + g_shell->context.json->quote(event) + ",\"payload\":" + payload_json + "}";
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "message", "s", message.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    webkit_web_view_call_async_javascript_function(g_shell->view, kEventScript, -1, args, kWorld, nullptr,
                                                   nullptr, nullptr, nullptr);
}

Spawner default_spawner() {
    // Used only when the application names no runtime of its own.
    static boost::asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return [](std::function<void()> task) { boost::asio::post(pool, std::move(task)); };
}

// Whether a GPU serves the display the window is shown on. An X server whose screens a GPU driver
// serves offers direct rendering (DRI3, or DRI2 on older drivers, or NVIDIA's own GLX); a virtual
// X server (Xvfb), a remote session or a framebuffer driver offers none of them, and GL there is
// software. Other display servers are taken as served.
bool gpu_serves_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return true;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(x, extension, &opcode, &event, &error)) return true;
    }
    return false;
}

GdkPixbuf* icon_pixbuf(const AppContext& ctx) {
    const int n = ctx.icon_size;
    if (n <= 0 || ctx.icon_rgba.size() != static_cast<std::size_t>(n * n * 4)) return nullptr;
    GBytes* bytes = g_bytes_new(ctx.icon_rgba.data(), ctx.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

Builder::Builder() : core_(std::make_shared<AppCore>()) {
    // The core commands the page may use: application identity and event listening (events
    // themselves arrive through the bridge's own event channel).
    plugins_.push_back(Plugin{"app", [](std::string_view command, Invocation& call, const PluginEnv& env) {
        const JsonCodec& json = *env.context.json;
        if (command == "version") call.responder.resolve_json(json.quote(env.context.package.version));
        else if (command == "name") call.responder.resolve_json(json.quote(env.context.config.product_name));
        else if (command == "identifier") call.responder.resolve_json(json.quote(env.context.config.identifier));
        else if (command == "shell_version") call.responder.resolve_json(json.quote(kShellVersion));
        else return false;
        return true;
    }});
    plugins_.push_back(Plugin{"event", [](std::string_view command, Invocation& call, const PluginEnv& env) {
        static std::atomic<std::int64_t> next_id{1};
        const JsonCodec& json = *env.context.json;
        if (command == "listen") call.responder.resolve_json(std::to_string(next_id++));
        else if (command == "unlisten") call.responder.resolve_json("null");
        else if (command == "emit" || command == "emit_to") {
            const auto event_text = json.member(call.args, "event");
            auto event = event_text ? json.string(*event_text) : std::nullopt;
            if (!event) {
                call.responder.reject("invalid args `event` for command `emit`: missing or not a string");
                return true;
            }
            call.app.emit_json(std::move(*event), json.member(call.args, "payload").value_or("null"));
            call.responder.resolve_json("null");
        } else return false;
        return true;
    }});
}

Builder& Builder::plugin(Plugin p) {
    plugins_.push_back(std::move(p));
    return *this;
}
Builder& Builder::setup(std::function<void(AppHandle)> hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}
Builder& Builder::spawner(Spawner spawn) {
    core_->spawner = std::move(spawn);
    return *this;
}

std::optional<std::string> Builder::run(AppContext context) {
    if (g_shell != nullptr) return "the window shell is already running";
    if (context.config.windows.empty()) return "the application context names no window";
    if (!context.json) return "the application context lends the shell no JSON reading";
    if (!gtk_init_check(nullptr, nullptr)) return "cannot open a display (is DISPLAY set?)";
    if (!core_->spawner) core_->spawner = default_spawner();
    core_->emitter = [](std::string event, std::string payload) {
        on_main_thread([event = std::move(event), payload = std::move(payload)]() mutable {
            emit_on_main(std::move(event), std::move(payload));
        });
    };

    auto* shell = new Shell{std::move(context), std::move(plugins_), std::move(handler_), core_,
                            std::move(setup_), nullptr, nullptr, {}};
    g_shell = shell;  // lives until the process ends
    const WindowConfig& win = shell->context.config.windows.front();
    shell->label = win.label;

    // Persistent website data (local storage of the page, the wallet kit's session) under the
    // data home; caches under the cache home.
    const std::string data_dir = website_data_directory(shell->context.config.identifier);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), shell->context.config.identifier.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir, nullptr);
    g_free(cache_dir);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Under a C locale WebKit reports no language, and some page libraries then draw nothing.
    const gchar* const languages[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(web, languages);
    webkit_web_context_register_uri_scheme(web, kScheme, serve_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
    const std::string allow = std::string(kOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    shell->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Where no GPU serves the display, composited drawing runs on software GL, and on a busy machine
    // the page's frames have stopped reaching the window while the wallet kit's dialog (a layer of
    // its own, sliding in) was open: the dialog opened but was not drawn, the window looked frozen.
    // There the view draws the page without compositing, and draws it every time.
    if (!gpu_serves_display()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        platform::log::info("platform::shell", "no GPU serves the display: the web view draws without compositing");
    }

    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(shell->window);
    gtk_window_set_title(window, win.title.c_str());
    gtk_window_set_default_size(window, win.width, win.height);
    gtk_window_set_resizable(window, win.resizable ? TRUE : FALSE);
    if (win.min_width > 0 && win.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = win.min_width;
        hints.min_height = win.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (GdkPixbuf* icon = icon_pixbuf(shell->context)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    const std::string start = std::string(kOrigin) + "/" + win.url;
    webkit_web_view_load_uri(shell->view, start.c_str());
    gtk_widget_show_all(shell->window);

    // The setup hook runs once, on the main thread, when the loop starts.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            if (g_shell != nullptr && g_shell->setup) g_shell->setup(AppHandle(g_shell->core));
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    platform::log::info("platform::shell", "window shell running",
                        {platform::log::field("window", win.label), platform::log::field("page", start)});
    gtk_main();
    g_shell->view = nullptr;
    return std::nullopt;
}

}  // namespace platform::shell

namespace platform::shell::probe {

void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) {
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        g_shell->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::optional<std::string>)>> f(
                static_cast<std::function<void(std::optional<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
            if (value == nullptr) {
                if (error != nullptr) g_error_free(error);
                (*f)(std::nullopt);
                return;
            }
            gchar* json = jsc_value_to_json(value, 0);
            std::optional<std::string> out = json != nullptr ? std::optional<std::string>(json) : std::nullopt;
            g_free(json);
            g_object_unref(value);
            (*f)(out);
        },
        cb);
}

WindowInfo window_info() {
    WindowInfo info;
    GtkWindow* window = GTK_WINDOW(g_shell->window);
    info.title = gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "";
    gtk_window_get_size(window, &info.width, &info.height);
    return info;
}

void resize(int width, int height) { gtk_window_resize(GTK_WINDOW(g_shell->window), width, height); }

void load(const std::string& uri) { webkit_web_view_load_uri(g_shell->view, uri.c_str()); }

void close() { gtk_widget_destroy(g_shell->window); }

}  // namespace platform::shell::probe

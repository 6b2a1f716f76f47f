/*
 * Lists window titles over a short-lived xcb connection and probes whether a display answers.
 * titles() goes through each screen's root, takes window ids from a root property or, failing
 * that, from the window tree, then reads one title per id. The small helpers turn a missing atom,
 * property or reply into an empty value, so a failed step falls through to the next source. Built
 * without xcb, the list is empty and the probe looks at names only.
 */
#include "gui/platform/x11windowlist.h"

#include <QThread>

#ifdef QUILLON_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// xcb replies are malloc'ed by the library and must go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 1 asks only for an existing atom, so a name no client has interned gives XCB_ATOM_NONE
    // and property() returns at once.
    XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Reads a property in full; empty when missing.
QByteArray property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    if (prop == XCB_ATOM_NONE) return {};
    XcbReply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 20), nullptr));
    // On a type mismatch the server names the real type but sends no value, so the length below is
    // 0 and the result is empty too.
    if (!r || r->type == XCB_ATOM_NONE) return {};
    const int len = xcb_get_property_value_length(r.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), len);
}

std::vector<xcb_window_t> windowsFrom(const QByteArray& raw) {
    // Whole ids only: 10 bytes give 2 ids and the odd 2 bytes are dropped.
    std::vector<xcb_window_t> out(static_cast<size_t>(raw.size()) / sizeof(xcb_window_t));
    if (!out.empty()) memcpy(out.data(), raw.constData(), out.size() * sizeof(xcb_window_t));
    return out;
}

} // namespace

QStringList X11WindowList::titles() const {
    QStringList result;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        // xcb_connect hands back an object even when it failed, and that too must be released.
        if (c) xcb_disconnect(c);
        return result;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
        const xcb_window_t root = it.data->root;
        std::vector<xcb_window_t> wins =
            windowsFrom(property(c, root, atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW));
        if (wins.empty())
            wins = windowsFrom(property(c, root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW));
        if (wins.empty()) {
            XcbReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
            if (tree) {
                const xcb_window_t* kids = xcb_query_tree_children(tree.get());
                wins.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
            }
        }
        // Stacking lists run bottom to top; the title test walks from the top.
        const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
        const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
        for (auto w = wins.rbegin(); w != wins.rend(); ++w) {
            // A window closed since the list was read gives no reply, hence an empty title.
            QByteArray name = property(c, *w, netName, utf8);
            QString title = QString::fromUtf8(name);
            if (name.isEmpty())
                title = QString::fromLatin1(property(c, *w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
            result.append(title.left(254));
        }
    }
    xcb_disconnect(c);
    return result;
}

bool X11DisplayReachable(const QByteArray& display) {
    // A busy server may refuse a connection for a moment while it reaps
    // closed ones: a few tries before calling the display missing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) QThread::msleep(100);
        xcb_connection_t* c =
            xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        const bool ok = c && !xcb_connection_has_error(c);
        if (c) xcb_disconnect(c);
        if (ok) return true;
    }
    return false;
}
#else
QStringList X11WindowList::titles() const {
    return {};
}

bool X11DisplayReachable(const QByteArray& display) {
    return !display.isEmpty() || !qgetenv("DISPLAY").isEmpty();
}
#endif

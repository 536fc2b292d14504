// libqoshlext.so: Corvane's commands in the Nautilus context menu (extension
// API 4, GTK 4).  The menu and the command lines come from shell_menu.cpp;
// this file is only the GObject glue: a menu provider type registered in
// the module, items built for the selected files (none for a folder's
// background), and each command started as a `corvane` process with an
// argument vector, so nothing ever blocks the file manager or runs a wizard
// inside it.  The module links the core library for archive recognition and
// the settings file, and never Qt.
//
// Only local files take part: a selection that holds a file Nautilus shows
// from elsewhere (a phone, a network share without a local path) gets no
// items, because the commands work on paths.
#include <gio/gio.h>
#include <glib-object.h>

#include <string>
#include <vector>

extern "C" {
#include <nautilus-extension.h>
}

#include "shellext/shell_menu.h"
#include "shellext/shell_strings.h"

namespace {

GType g_providerType = 0;

struct CorvaneProvider {
    GObject parent;
};
struct CorvaneProviderClass {
    GObjectClass parent;
};

// The selection, as local paths with a trailing '/' on folders; empty when
// any file has no local path.
std::vector<std::string> LocalPaths(GList* files) {
    std::vector<std::string> paths;
    for (GList* l = files; l; l = l->next) {
        auto* info = NAUTILUS_FILE_INFO(l->data);
        GFile* location = nautilus_file_info_get_location(info);
        char* path = location ? g_file_get_path(location) : nullptr;
        if (location) g_object_unref(location);
        if (!path) return {};
        std::string p(path);
        g_free(path);
        if (nautilus_file_info_is_directory(info) && (p.empty() || p.back() != '/')) p += '/';
        paths.push_back(std::move(p));
    }
    return paths;
}

struct Activation {
    shellext::ItemKind kind;
    std::vector<std::string> paths;
};

void FreeActivation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

void OnActivate(NautilusMenuItem*, gpointer data) {
    const auto* a = static_cast<const Activation*>(data);
    std::vector<std::string> args = shellext::CommandFor(a->kind, a->paths, shellext::ProgramPath());
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        g_warning("Corvane: cannot start %s: %s", argv[0], error ? error->message : "");
        g_clear_error(&error);
    }
}

NautilusMenuItem* MakeItem(const shellext::MenuItem& item, const std::vector<std::string>& paths) {
    NautilusMenuItem* mi = nautilus_menu_item_new(item.id.c_str(), item.label.c_str(), nullptr,
                                                  item.icon.empty() ? nullptr : item.icon.c_str());
    g_signal_connect_data(mi, "activate", G_CALLBACK(OnActivate), new Activation{item.kind, paths},
                          FreeActivation, GConnectFlags(0));
    return mi;
}

GList* GetFileItems(NautilusMenuProvider*, GList* files) {
    const std::vector<std::string> paths = LocalPaths(files);
    if (paths.empty()) return nullptr;
    const shellext::Menu menu = BuildMenu(paths, shellext::MenuOptions::FromSettings());
    if (menu.items.empty()) return nullptr;
    if (!menu.cascaded) {
        GList* items = nullptr;
        for (const shellext::MenuItem& item : menu.items) items = g_list_append(items, MakeItem(item, paths));
        return items;
    }
    const bool icons = !menu.items.front().icon.empty();
    NautilusMenuItem* top = nautilus_menu_item_new("Corvane::Menu", "Corvane", nullptr, icons ? "corvane" : nullptr);
    NautilusMenu* sub = nautilus_menu_new();
    for (const shellext::MenuItem& item : menu.items) {
        NautilusMenuItem* mi = MakeItem(item, paths);
        nautilus_menu_append_item(sub, mi);
        g_object_unref(mi);
    }
    nautilus_menu_item_set_submenu(top, sub);
    g_object_unref(sub);
    return g_list_append(nullptr, top);
}

GList* GetBackgroundItems(NautilusMenuProvider*, NautilusFileInfo*) { return nullptr; }

void ProviderInterfaceInit(gpointer iface, gpointer) {
    auto* i = static_cast<NautilusMenuProviderInterface*>(iface);
    i->get_file_items = GetFileItems;
    i->get_background_items = GetBackgroundItems;
}

void RegisterType(GTypeModule* module) {
    static const GTypeInfo info = {
        sizeof(CorvaneProviderClass), nullptr, nullptr, nullptr, nullptr, nullptr,
        sizeof(CorvaneProvider), 0, nullptr, nullptr,
    };
    g_providerType = g_type_module_register_type(module, G_TYPE_OBJECT, "CorvaneMenuProvider", &info, GTypeFlags(0));
    static const GInterfaceInfo menu = {ProviderInterfaceInit, nullptr, nullptr};
    g_type_module_add_interface(module, g_providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menu);
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) { RegisterType(module); }

G_MODULE_EXPORT void nautilus_module_shutdown(void) {}

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
    static GType list[1];
    list[0] = g_providerType;
    *types = list;
    *count = 1;
}

}  // extern "C"

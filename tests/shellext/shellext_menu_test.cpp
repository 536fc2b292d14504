// The Nautilus module as Nautilus uses it: the built libqoshlext.so loaded
// with GModule into a type module, its menu provider asked for the items of
// real files in a temporary folder (behind a NautilusFileInfo of our own),
// and items activated with corvane replaced by a stand-in that records its
// arguments.  The settings file is a private one, so the "ShellExt" options
// can be switched between menus exactly as the Settings dialog does.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gmodule.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <nautilus-extension.h>
}

#include "platform/profile.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// ---- a NautilusFileInfo for a real path ----------------------------------
struct FakeInfo {
    // The GObject header must come first so that GObject casts and the instance size registered in
    // FakeInfoType match this layout.
    GObject parent;
    // A copy made with g_strdup in NewInfo and freed in FakeInfoFinalize.
    char* path;
    // Sampled once in NewInfo; later changes on disk are not seen by this object.
    gboolean folder;
};
struct FakeInfoClass {
    GObjectClass parent;
};

// Each callback casts the interface pointer back to FakeInfo, which holds for the objects NewInfo
// creates; every result is a new allocation for the caller to free.
GFile* FakeLocation(NautilusFileInfo* i) { return g_file_new_for_path(reinterpret_cast<FakeInfo*>(i)->path); }
gboolean FakeIsDirectory(NautilusFileInfo* i) { return reinterpret_cast<FakeInfo*>(i)->folder; }
char* FakeName(NautilusFileInfo* i) { return g_path_get_basename(reinterpret_cast<FakeInfo*>(i)->path); }
char* FakeUri(NautilusFileInfo* i) { return g_filename_to_uri(reinterpret_cast<FakeInfo*>(i)->path, nullptr, nullptr); }

// Fills four slots of the interface vtable; any other slot is left as GLib initialised it.
void FakeInfoIfaceInit(gpointer iface, gpointer) {
    auto* f = static_cast<NautilusFileInfoInterface*>(iface);
    f->get_location = FakeLocation;
    f->is_directory = FakeIsDirectory;
    f->get_name = FakeName;
    f->get_uri = FakeUri;
}
// Frees the path, then chains to the parent class's finalize so GObject releases the instance
// itself.
void FakeInfoFinalize(GObject* o) {
    g_free(reinterpret_cast<FakeInfo*>(o)->path);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(o)))->finalize(o);
}
void FakeInfoClassInit(gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = FakeInfoFinalize; }

// The function-local static registers the type on the first call only, even with concurrent
// callers; later calls return the cached GType.
GType FakeInfoType() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(FakeInfoClass);
        info.class_init = FakeInfoClassInit;
        info.instance_size = sizeof(FakeInfo);
        GType t = g_type_register_static(G_TYPE_OBJECT, "CorvaneTestFileInfo", &info, GTypeFlags(0));
        // Static because GLib keeps using this interface info after registration returns.
        static const GInterfaceInfo iface = {FakeInfoIfaceInit, nullptr, nullptr};
        g_type_add_interface_static(t, NAUTILUS_TYPE_FILE_INFO, &iface);
        return t;
    }();
    return type;
}

// The caller owns the single reference; MenuFor drops it with g_object_unref once the provider has
// answered.
GObject* NewInfo(const std::string& path) {
    auto* o = static_cast<FakeInfo*>(g_object_new(FakeInfoType(), nullptr));
    o->path = g_strdup(path.c_str());
    // A missing path gives FALSE and so is treated as a file.
    o->folder = g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
    return G_OBJECT(o);
}

// ---- the module, loaded as Nautilus loads it -------------------------------
struct TestModule {
    GTypeModule parent;
};
struct TestModuleClass {
    GTypeModuleClass parent;
};
using InitFn = void (*)(GTypeModule*);
using ListFn = void (*)(const GType**, int*);
// ModuleLoad calls this directly, so LoadProvider must set it before g_type_module_use triggers a
// load.
InitFn g_init = nullptr;

// Reached through g_type_module_use; passes the type module to the library's
// nautilus_module_initialize and always reports success.
gboolean ModuleLoad(GTypeModule* m) {
    g_init(m);
    return TRUE;
}
// Left empty: the use count is never dropped, so this module is not unloaded while the tests run.
void ModuleUnload(GTypeModule*) {}
void TestModuleClassInit(gpointer klass, gpointer) {
    auto* c = G_TYPE_MODULE_CLASS(klass);
    c->load = ModuleLoad;
    c->unload = ModuleUnload;
}

// Loads the library once per test program and returns one provider shared by all tests; on any
// failure it records a gtest failure and caches nullptr, so every later call also returns nullptr
// and MenuFor yields no items.
GObject* LoadProvider() {
    static GObject* provider = [] {
        const std::string path = BinPath("libqoshlext.so");
        // Lazy binding resolves symbols on first call, so an unresolved reference only shows up
        // when that code runs.
        GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
        if (!module) ADD_FAILURE() << g_module_error();
        gpointer init = nullptr, list = nullptr;
        g_module_symbol(module, "nautilus_module_initialize", &init);
        g_module_symbol(module, "nautilus_module_list_types", &list);
        if (!init || !list) {
            ADD_FAILURE() << "the module lacks the Nautilus entry points";
            return static_cast<GObject*>(nullptr);
        }
        g_init = reinterpret_cast<InitFn>(init);
        GTypeInfo info{};
        info.class_size = sizeof(TestModuleClass);
        info.class_init = TestModuleClassInit;
        info.instance_size = sizeof(TestModule);
        GType mt = g_type_register_static(G_TYPE_TYPE_MODULE, "CorvaneTestTypeModule", &info, GTypeFlags(0));
        auto* tm = G_TYPE_MODULE(g_object_new(mt, nullptr));
        // Taking the first use loads the module, which runs ModuleLoad and so the library's
        // initialise entry point, before list_types is asked for the types.
        g_type_module_use(tm);
        const GType* types = nullptr;
        int count = 0;
        // The library reports its types through two out-parameters; exactly one type is expected,
        // and its instance serves as the menu provider.
        reinterpret_cast<ListFn>(list)(&types, &count);
        if (count != 1) {
            ADD_FAILURE() << "expected one type, got " << count;
            return static_cast<GObject*>(nullptr);
        }
        // This object is never unreffed, so it lives until the program exits.
        return G_OBJECT(g_object_new(types[0], nullptr));
    }();
    return provider;
}

// A plain copy of one menu item, so the GObjects can be freed before assertions; sub holds a
// submenu's items, nested to any depth.
struct Shown {
    std::string id, label, icon;
    std::vector<Shown> sub;
};

// g_object_get hands back a new copy, freed here; an unset property reads as the empty string.
std::string Prop(GObject* o, const char* name) {
    char* v = nullptr;
    g_object_get(o, name, &v, nullptr);
    std::string s = v ? v : "";
    g_free(v);
    return s;
}

// Walks the items in order and, for an item with a submenu, describes the submenu's items
// recursively, then releases both that item list and the menu reference g_object_get added.
std::vector<Shown> Describe(GList* items) {
    std::vector<Shown> out;
    for (GList* l = items; l; l = l->next) {
        GObject* o = G_OBJECT(l->data);
        Shown s{Prop(o, "name"), Prop(o, "label"), Prop(o, "icon"), {}};
        NautilusMenu* menu = nullptr;
        g_object_get(o, "menu", &menu, nullptr);
        if (menu) {
            GList* subItems = nautilus_menu_get_items(menu);
            s.sub = Describe(subItems);
            nautilus_menu_item_list_free(subItems);
            g_object_unref(menu);
        }
        out.push_back(s);
    }
    return out;
}

// The items for these paths; `keep` receives the list for activation.
std::vector<Shown> MenuFor(const std::vector<std::string>& paths, GList** keep = nullptr) {
    GObject* provider = LoadProvider();
    // Returns no items when the provider could not be loaded.
    if (!provider) return {};
    GList* files = nullptr;
    for (const std::string& p : paths) files = g_list_append(files, NewInfo(p));
    // Asks the provider as Nautilus would, with the whole selection in one list; the returned item
    // list belongs to the caller.
    GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), files);
    g_list_free_full(files, g_object_unref);
    std::vector<Shown> shown = Describe(items);
    // With keep, ownership of the list passes to the caller, who must free it with
    // nautilus_menu_item_list_free after activating.
    if (keep) *keep = items;
    else nautilus_menu_item_list_free(items);
    return shown;
}

// Drops everything up to and including the first "::", so "Corvane::Zip" becomes "Zip"; for a name
// without "::" find gives npos, npos + 2 wraps to 1, and only the first character is dropped.
std::vector<std::string> Ids(const std::vector<Shown>& s) {
    std::vector<std::string> v;
    for (const Shown& x : s) v.push_back(x.id.substr(x.id.find("::") + 2));
    return v;
}

class ShellMenu : public ::testing::Test {
protected:
    // The TempDir is never deleted, so the config folder lasts until the program ends;
    // XDG_CONFIG_HOME is set before any test so the settings file is created there.
    static void SetUpTestSuite() {
        static TempDir* home = new TempDir;
        ::setenv("XDG_CONFIG_HOME", (home->path() + "/config").c_str(), 1);
    }
    // Deleting the six ShellExt keys returns every option to its default, so values written by an
    // earlier test cannot reach the next menu.
    void SetUp() override {
        for (const char* k : {"Integration", "CascadedMenus", "ZipAndEmail", "Compress", "Extract", "ShowIcons"})
            WY_DeleteProfileValue("ShellExt", k);
        MakeDirs(dir / "Work/folder");
        WriteFile(dir / "Work/notes.txt", "notes\n");
        WriteFile(dir / "Work/folder/inner.txt", "inner\n");
        // -j stores the file without its folder; both zips hold only notes.txt.
        ASSERT_EQ(testsupport::Run({"zip", "-q", "-j", dir / "Work/photos.zip", dir / "Work/notes.txt"}).exitCode, 0);
        ASSERT_EQ(testsupport::Run({"zip", "-q", "-j", dir / "Work/second.zip", dir / "Work/notes.txt"}).exitCode, 0);
        // A self-extracting program under both names, and a program that is no zip.
        ASSERT_EQ(testsupport::Run({BinPath("corvane"), "--sfx", dir / "Work/photos.zip", dir / "Work/setup.exe"}).exitCode, 0);
        // The same self-extracting program is written with an .exe name and with no extension, so
        // the matching expected items show detection by content rather than by name.
        ASSERT_EQ(testsupport::Run({BinPath("corvane"), "--sfx", dir / "Work/photos.zip", dir / "Work/installer"}).exitCode, 0);
        // An executable with an .exe name that holds no zip; its expected items match those of the
        // plain text file.
        ASSERT_EQ(testsupport::Run({"cp", "/bin/true", dir / "Work/tool.exe"}).exitCode, 0);
    }
    // Made fresh for each test and removed by its destructor afterwards.
    TempDir dir;
};

// Each case pairs a selection with the item names expected, in order; e.g. one zip gives four
// items, two zips give UnzipHere, UnzipTo and Zip, and adding a text file leaves only
// ZipAndMailMany and Zip.
TEST_F(ShellMenu, ItemsFollowTheSelection) {
    using V = std::vector<std::string>;
    const struct {
        V paths;
        V ids;
    } cases[] = {
        {{"Work/photos.zip"}, {"UnzipHere", "UnzipToFolder", "UnzipTo", "Split"}},
        {{"Work/setup.exe"}, {"UnzipHere", "UnzipToFolder", "UnzipTo", "Split", "Open"}},
        {{"Work/installer"}, {"UnzipHere", "UnzipToFolder", "UnzipTo", "Split", "Open"}},
        {{"Work/tool.exe"}, {"ZipAndMail", "ZipNamed", "Zip", "Split"}},
        {{"Work/notes.txt"}, {"ZipAndMail", "ZipNamed", "Zip", "Split"}},
        {{"Work/folder"}, {"ZipAndMail", "ZipNamed", "Zip"}},
        {{"Work/photos.zip", "Work/second.zip"}, {"UnzipHere", "UnzipTo", "Zip"}},
        {{"Work/photos.zip", "Work/second.zip", "Work/notes.txt"}, {"ZipAndMailMany", "Zip"}},
    };
    for (const auto& c : cases) {
        V full;
        for (const std::string& p : c.paths) full.push_back(dir / p);
        // The message names the first path and how many follow, so a failing case can be found
        // among the eight.
        EXPECT_EQ(Ids(MenuFor(full)), c.ids) << c.paths.front() << " and " << c.paths.size() - 1 << " more";
    }
}

TEST_F(ShellMenu, TextsNameTheItemsAndTheHoldingFolder) {
    // Labels derive from the selection: one file's stem names the zip (notes.txt gives notes.zip),
    // while several files take the holding folder's name (Work gives Work.zip).
    auto zip = MenuFor({dir / "Work/photos.zip"});
    ASSERT_EQ(zip.size(), 4u);
    EXPECT_EQ(zip[0].label, "Unzip");
    EXPECT_EQ(zip[1].label, "Unzip to folder photos/");
    EXPECT_EQ(zip[2].label, "Unzip to...");
    EXPECT_EQ(zip[3].label, "Split (create multi-part Cab file)...");
    EXPECT_EQ(zip[0].icon, "corvane-unzip");
    auto notes = MenuFor({dir / "Work/notes.txt"});
    EXPECT_EQ(notes[0].label, "Zip and E-mail (notes.zip)");
    EXPECT_EQ(notes[1].label, "Zip (create notes.zip)");
    EXPECT_EQ(notes[2].label, "Zip...");
    auto many = MenuFor({dir / "Work/photos.zip", dir / "Work/notes.txt"});
    EXPECT_EQ(many[0].label, "Zip and E-mail (Work.zip)");
    // Open is expected as the last item for a self-extracting program.
    EXPECT_EQ(MenuFor({dir / "Work/setup.exe"}).back().label, "Open in Corvane...");
}

TEST_F(ShellMenu, OptionsTakeEffectAtTheNextMenu) {
    // Options are written between MenuFor calls on the one loaded provider, so each expectation
    // checks that a change is seen at the very next menu; with cascading the four items move under
    // one Corvane item.
    WY_WriteProfileInt("ShellExt", "CascadedMenus", 1);
    auto cascaded = MenuFor({dir / "Work/photos.zip"});
    ASSERT_EQ(cascaded.size(), 1u);
    EXPECT_EQ(cascaded[0].label, "Corvane");
    EXPECT_EQ(Ids(cascaded[0].sub), (std::vector<std::string>{"UnzipHere", "UnzipToFolder", "UnzipTo", "Split"}));
    // Reset at once, as the expectations that follow assume a flat menu.
    WY_WriteProfileInt("ShellExt", "CascadedMenus", 0);

    WY_WriteProfileInt("ShellExt", "Extract", 0);
    // Extract off removes the three unzip items but leaves Split and Open.
    EXPECT_EQ(Ids(MenuFor({dir / "Work/setup.exe"})), (std::vector<std::string>{"Split", "Open"}));
    WY_WriteProfileInt("ShellExt", "Compress", 0);
    WY_WriteProfileInt("ShellExt", "ZipAndEmail", 0);
    // With both compress options off a plain file gets no items at all, Split included.
    EXPECT_EQ(Ids(MenuFor({dir / "Work/notes.txt"})), std::vector<std::string>{});
    WY_WriteProfileInt("ShellExt", "Compress", 1);
    // Compress is turned back on first so there is an item whose icon can be checked.
    WY_WriteProfileInt("ShellExt", "ShowIcons", 0);
    auto plain = MenuFor({dir / "Work/notes.txt"});
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain[0].icon, "");
    // Integration off empties the menu whatever the other options say.
    WY_WriteProfileInt("ShellExt", "Integration", 0);
    EXPECT_TRUE(MenuFor({dir / "Work/notes.txt"}).empty());
}

// CORVANE_PROGRAM is set to a shell script; each case activates one item and then waits for the
// script's record of the arguments it received.
TEST_F(ShellMenu, ActivationStartsCorvaneWithTheSelection) {
    // The stand-in writes one argument a line, then a marker.
    const std::string record = dir / "args.txt";
    const std::string standIn = dir / "corvane-standin";
    // The script writes a .part file and renames it when finished, so the polling loop reads
    // either nothing or the complete list, never half of it.
    WriteFile(standIn, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                           ".part'\nmv '" + record + ".part' '" + record + "'\n");
    ASSERT_EQ(testsupport::Run({"chmod", "+x", standIn}).exitCode, 0);
    ::setenv("CORVANE_PROGRAM", standIn.c_str(), 1);

    const struct {
        std::vector<std::string> paths;
        std::string id;
        // Each '@' stands for the temporary folder's path and is substituted before comparing.
        std::string expected;  // arguments, one a line
    } cases[] = {
        {{"Work/photos.zip"}, "Corvane::UnzipHere", "--unzip-here\n--\n@/Work/photos.zip\n"},
        {{"Work/photos.zip"}, "Corvane::UnzipToFolder", "--unzip-to-folder\n--\n@/Work/photos.zip\n"},
        {{"Work/folder"}, "Corvane::ZipNamed", "--zip-here\n--\n@/Work/folder\n"},
        {{"Work/photos.zip", "Work/notes.txt"}, "Corvane::ZipAndMailMany",
         "--zip-and-email\n--\n@/Work/photos.zip\n@/Work/notes.txt\n"},
        {{"Work/setup.exe"}, "Corvane::Open", "@/Work/setup.exe\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> full;
        for (const std::string& p : c.paths) full.push_back(dir / p);
        GList* items = nullptr;
        // Only the kept list matters; the following unlink removes the previous case's record so
        // an empty read means this activation has not finished yet.
        MenuFor(full, &items);
        ::unlink(record.c_str());
        bool found = false;
        // Every item with a matching name is activated; found only confirms that at least one
        // existed.
        for (GList* l = items; l; l = l->next)
            if (Prop(G_OBJECT(l->data), "name") == c.id) {
                nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(l->data));
                found = true;
            }
        nautilus_menu_item_list_free(items);
        ASSERT_TRUE(found) << c.id;
        std::string got;
        // Polls every 10 ms, up to 3000 tries; if the record never appears got stays empty and the
        // comparison fails instead of the test hanging.
        for (int i = 0; i < 3000 && got.empty(); ++i) {  // a child program: up to 30 s on a busy machine
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(record);
            std::stringstream ss;
            ss << in.rdbuf();
            got = ss.str();
        }
        std::string expected = c.expected;
        // Replaces each '@' in turn, e.g. "@/Work/folder" becomes the temporary folder's path
        // followed by "/Work/folder".
        for (std::size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, dir.path());
        EXPECT_EQ(got, expected) << c.id;
    }
    ::unsetenv("CORVANE_PROGRAM");
}

}  // namespace

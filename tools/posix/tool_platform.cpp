// tool_platform.cpp -- POSIX: terminals by isatty, the library's module folders, exports through dlopen and dlsym.
#include "tool_platform.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "ravlo32.h"

namespace ravlo::tool {

bool standardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

std::vector<SearchPlace> moduleSearchPlaces(const std::string &moduleName) {
    // The same places, in the same order, as the library's own search: the
    // running program's folder, then ravlo32/ beside libravlo32.so, then the
    // dynamic loader.
    std::vector<SearchPlace> places;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) places.push_back({(exe.parent_path() / moduleName).string(), "the program's folder"});
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&RavloIdentify), &info) != 0 && info.dli_fname != nullptr) {
        const std::filesystem::path library = std::filesystem::absolute(info.dli_fname, error);
        places.push_back({(library.parent_path() / "ravlo32" / moduleName).string(), "ravlo32/ beside the library"});
    }
    places.push_back({"", "the dynamic loader's search (LD_LIBRARY_PATH, the loader cache, the system folders)"});
    return places;
}

std::string loaderFinds(const std::string &moduleName) {
    void *module = dlopen(moduleName.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) return {};
    std::string path = moduleName;
    link_map *map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) path = map->l_name;
    dlclose(module);
    return path;
}

ModuleExports inspectModule(const std::string &path) {
    ModuleExports exports;
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *why = dlerror();
        exports.error = why != nullptr ? why : "cannot be loaded";
        return exports;
    }
    exports.loaded = true;
    for (int i = 0; i < 6; ++i) exports.entry[i] = dlsym(module, ENTRY_NAMES[i]) != nullptr;
    dlclose(module);
    return exports;
}

} // namespace ravlo::tool

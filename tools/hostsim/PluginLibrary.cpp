/*
 * Loads the plug-in DLL by full path and fills PluginExports by looking up each of the five export
 * names with GetProcAddress. It frees the module on Unload or on destruction, unless Pin was
 * called. Resolve reads module_, so it is meaningful only after a successful Load. ExportedNames
 * reads the names straight from the mapped image's export directory, so it lists what the DLL
 * really exports whether or not Resolve found them.
 */
#include "PluginLibrary.h"

namespace {

// GetProcAddress returns null for a name the module does not export, and that null survives both
// casts; Resolve relies on this to spot missing exports.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
    // Through the generic function pointer type: FARPROC converts to any function pointer.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::string FullPath(const std::string& path) {
    char buffer[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    // Zero means the call failed, and a length at or above the buffer size is the size the full
    // path would need, so in both cases the path is kept as given.
    if (length == 0 || length >= sizeof buffer) {
        return path;
    }
    return std::string(buffer, length);
}

}  // namespace

std::string ExecutableDirectory() {
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A module name that fills the buffer may be cut short, so it counts as empty; Load then
    // resolves the bare DLL name against the current directory.
    std::string path(buffer, length < sizeof buffer ? length : 0);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

PluginLibrary::~PluginLibrary() {
    Unload();
}

bool PluginLibrary::Load(const std::string& path, std::string& error) {
    // path_ is set before loading, so Path reports the attempted file even after a failure.
    path_ = FullPath(path.empty() ? ExecutableDirectory() + "sonivane.dll" : path);
    module_ = LoadLibraryA(path_.c_str());
    if (module_ == nullptr) {
        error = "LoadLibraryA(" + path_ + ") failed, error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

std::vector<std::string> PluginLibrary::Resolve() {
    exports_.Query = Lookup<QueryFn>(module_, "Query");
    exports_.Initialise = Lookup<InitialiseFn>(module_, "Initialise");
    exports_.Shutdown = Lookup<ShutdownFn>(module_, "Shutdown");
    exports_.Configure = Lookup<ConfigureFn>(module_, "Configure");
    exports_.ExtendedInfo = Lookup<ExtendedInfoFn>(module_, "ExtendedInfo");

    std::vector<std::string> missing;
    // Entries follow the declaration order, so missing names come back in that order; an empty
    // result means all five were found.
    const std::pair<const char*, bool> found[] = {
        {"Query", exports_.Query != nullptr},
        {"Initialise", exports_.Initialise != nullptr},
        {"Shutdown", exports_.Shutdown != nullptr},
        {"Configure", exports_.Configure != nullptr},
        {"ExtendedInfo", exports_.ExtendedInfo != nullptr},
    };
    for (const auto& [name, present] : found) {
        if (!present) {
            missing.emplace_back(name);
        }
    }
    return missing;
}

std::vector<std::string> PluginLibrary::ExportedNames() const {
    std::vector<std::string> names;
    if (module_ == nullptr) {
        return names;
    }
    const auto* base = reinterpret_cast<const BYTE*>(module_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // A loaded module is mapped at its HMODULE, so e_lfanew and the RVAs below are plain offsets
    // from base.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A DLL with no export directory yields an empty list.
    if (directory.VirtualAddress == 0 || directory.Size == 0) {
        return names;
    }
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    // Only exports with names appear here; ordinal-only exports have no entry in AddressOfNames.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(base + nameOffsets[i]));
    }
    return names;
}

bool PluginLibrary::Unload() {
    // A pinned module stays mapped and keeps its export pointers, and this counts as success.
    if (module_ == nullptr || pinned_) {
        return true;
    }
    const bool freed = FreeLibrary(module_) != 0;
    module_ = nullptr;
    // Cleared so that no pointer into the unmapped DLL can be called afterwards.
    exports_ = PluginExports{};
    return freed;
}

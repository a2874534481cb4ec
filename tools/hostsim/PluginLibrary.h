// The plug-in DLL as a host loads it: LoadLibraryA, its five undecorated __cdecl exports,
// FreeLibrary at the end.
#pragma once

#include <string>
#include <vector>

#include "platform/Win32Api.h"
#include "plugin/HostRecords.h"

typedef const PluginDescriptor*(SV_CDECL* QueryFn)();
typedef int32_t(SV_CDECL* InitialiseFn)(HostContext* context);
typedef int32_t(SV_CDECL* ShutdownFn)(HostContext* context);
typedef int32_t(SV_CDECL* ConfigureFn)(ConfigureRecord* record);
typedef int32_t(SV_CDECL* ExtendedInfoFn)(int32_t unused, int32_t* result, HostContext* context);

struct PluginExports {
    QueryFn Query = nullptr;
    InitialiseFn Initialise = nullptr;
    ShutdownFn Shutdown = nullptr;
    ConfigureFn Configure = nullptr;
    ExtendedInfoFn ExtendedInfo = nullptr;
};

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // An empty path means sonivane.dll next to this executable.
    bool Load(const std::string& path, std::string& error);

    // Looks up the five exports; returns the names of those missing.
    std::vector<std::string> Resolve();

    const PluginExports& Exports() const { return exports_; }
    const std::string& Path() const { return path_; }

    // Every name in the DLL's export directory, as the loader sees it.
    std::vector<std::string> ExportedNames() const;

    // False when FreeLibrary fails.
    bool Unload();

    // Keeps the DLL mapped until the process exits: used when a plug-in thread may still be
    // running and would return into unmapped code.
    void Pin() { pinned_ = true; }

private:
    HMODULE module_ = nullptr;
    std::string path_;
    PluginExports exports_;
    bool pinned_ = false;
};

// The directory of this executable, with a trailing backslash.
std::string ExecutableDirectory();

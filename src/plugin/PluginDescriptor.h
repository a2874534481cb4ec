#pragma once

#include "plugin/HostRecords.h"

// The static record Query hands the host; the host reads it and never frees it.
extern const PluginDescriptor kPluginDescriptor;

// The reader over the player's file: the host's HostRead and HostSeek callbacks as the cached
// reader's byte source.
#pragma once

#include "input/ByteSource.h"
#include "input/CachedReader.h"
#include "plugin/HostRecords.h"

class HostFileSource : public ByteSource {
public:
    explicit HostFileSource(HostContext* host) : host_(host) {}
    void Read(void* dest, uint32_t count, uint32_t* got) override {
        host_->HostRead(dest, count, got);
    }
    int32_t Seek(int32_t offset, int32_t origin, uint32_t* previous) override {
        return host_->HostSeek(offset, origin, previous);
    }

private:
    HostContext* host_;
};

// A cached reader that holds its own source, so that the one object the player block keeps
// (and Stop deletes) is all there is.
class HostFileReader : private HostFileSource, public CachedReader {
public:
    explicit HostFileReader(HostContext* host) : HostFileSource(host), CachedReader(this) {}
};

/*
 * Tests the cached reader over a MemorySource host that logs every call it receives; each test
 * builds a reader with MakeReader, drives Read, ReadAt, Seek and ReadByte, then checks both the
 * bytes delivered and the host's call log. Building the reader measures the file by seeking to the
 * end and back to the start. Reads reach the host in blocks of at least 4096 bytes, and a short
 * host read sets the end flag, which stops further host reads until Seek clears it. ReadAt reads
 * outside the window without moving Tell, and the lock test runs only where exceptions are
 * compiled in.
 */
#include "input/CachedReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "MemorySource.h"

namespace {

// Keeps only the host's read calls, so expectations ignore the seeks the reader makes around them.
std::vector<HostCall> ReadsOnly(const std::vector<HostCall>& calls) {
    std::vector<HostCall> reads;
    for (const HostCall& call : calls)
        if (call.kind == HostCall::kRead) reads.push_back(call);
    return reads;
}

TEST(CachedReader, MeasuresTheFileAndLeavesTheHostAtItsStart) {
    MemorySource host(MemorySource::Pattern(5000));
    uint32_t previous = 0;
    // Puts the host at 1234 and clears the log, so the logged seeks show that the reader rewinds
    // to 0 on its own rather than finding the host already there.
    host.Seek(1234, 0, &previous);  // the host may start anywhere
    host.Calls().clear();
    auto reader = MakeReader(host);
    EXPECT_EQ(reader->Size(), 5000u);
    EXPECT_EQ(host.Position(), 0);
    // A seek to the end (origin 2) made from 1234, then a seek to offset 0 from the start made
    // from 5000, the measured size.
    const std::vector<HostCall> expected = {{HostCall::kSeek, 0, 2, 1234},
                                            {HostCall::kSeek, 0, 0, 5000}};
    EXPECT_EQ(host.Calls(), expected);
    EXPECT_FALSE(reader->IsAtEnd());
}

TEST(CachedReader, HostThatCannotSeekGivesSizeZero) {
    MemorySource host(MemorySource::Pattern(5000));
    host.seekable = false;
    auto reader = MakeReader(host);
    EXPECT_EQ(reader->Size(), 0u);
    // With seeking refused, the single logged call is the failed seek to the end, and no rewind
    // follows it.
    ASSERT_EQ(host.Calls().size(), 1u) << "only the seek to the end is tried";
}

TEST(CachedReader, ShortFileSetsTheEndFlagWhileBytesRemain) {
    const std::vector<uint8_t> file = MemorySource::Pattern(100);
    MemorySource host(file);
    auto reader = MakeReader(host);
    uint8_t buffer[100] = {};

    // The 4-byte read asks the host for its 4096-byte minimum, and the host delivers all 100
    // bytes; that shortfall sets the end flag while 96 bytes are still cached.
    ASSERT_EQ(reader->Read(buffer, 4, true), 4u);
    EXPECT_TRUE(reader->IsAtEnd()) << "the host delivered fewer bytes than asked";
    const std::vector<HostCall> expected = {{HostCall::kRead, 4096, 100, 0}};
    EXPECT_EQ(ReadsOnly(host.Calls()), expected) << "one host read of the 4096-byte minimum";

    ASSERT_EQ(reader->Read(buffer, 90, true), 90u);
    EXPECT_EQ(0, std::memcmp(buffer, file.data() + 4, 90));
    // 4 + 90 = 94 bytes are already consumed, so only 6 of the 10 asked for remain.
    ASSERT_EQ(reader->Read(buffer, 10, true), 6u) << "the last read delivers what is left";
    EXPECT_EQ(0, std::memcmp(buffer, file.data() + 94, 6));
    EXPECT_EQ(reader->Read(buffer, 10, true), 0u);
    // ok starts true, so the check shows that ReadByte clears it once no bytes are left.
    bool ok = true;
    reader->ReadByte(&ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadsOnly(host.Calls()).size(), 1u) << "no host read after the end flag";
}

TEST(CachedReader, PeekThenConsumeDeliversTheSameBytes) {
    MemorySource host(MemorySource::Pattern(10000));
    auto reader = MakeReader(host);
    uint8_t peeked[700], consumed[700];
    reader->Read(peeked, 300, true);
    ASSERT_EQ(reader->Tell(), 300u);
    ASSERT_EQ(reader->Read(peeked, 700, false), 700u);
    EXPECT_EQ(reader->Tell(), 300u) << "a read without consume does not move";
    ASSERT_EQ(reader->Read(consumed, 700, true), 700u);
    EXPECT_EQ(0, std::memcmp(peeked, consumed, 700));
    EXPECT_EQ(reader->Tell(), 1000u);
}

TEST(CachedReader, SeekThenReadAsksTheHostAtTheNewPosition) {
    MemorySource host(MemorySource::Pattern(50000));
    auto reader = MakeReader(host);
    uint8_t buffer[16];
    reader->Read(buffer, 16, true);
    host.Calls().clear();

    // 30000 lies outside the cached bytes 0 to 4095, so the next read must fetch a fresh 4096-byte
    // block starting at 30000.
    ASSERT_TRUE(reader->Seek(30000));
    ASSERT_EQ(reader->Read(buffer, 4, true), 4u);
    EXPECT_EQ(reader->Tell(), 30004u);
    const std::vector<HostCall> expected = {{HostCall::kRead, 4096, 4096, 30000}};
    EXPECT_EQ(ReadsOnly(host.Calls()), expected);
    EXPECT_EQ(0, std::memcmp(buffer, MemorySource::Pattern(30004).data() + 30000, 4));
}

TEST(CachedReader, SeekClearsTheEndFlagAndReadingResumes) {
    const std::vector<uint8_t> file = MemorySource::Pattern(6000);
    MemorySource host(file);
    auto reader = MakeReader(host);
    uint8_t buffer[5000];
    // The first read consumes 5000 of the 6000 bytes; the second gets a short host read and raises
    // the end flag.
    reader->Read(buffer, 5000, true);
    reader->Read(buffer, 5000, true);
    ASSERT_TRUE(reader->IsAtEnd());

    reader->Seek(10);
    EXPECT_FALSE(reader->IsAtEnd());
    ASSERT_EQ(reader->Read(buffer, 8, true), 8u);
    EXPECT_EQ(0, std::memcmp(buffer, file.data() + 10, 8));
}

TEST(CachedReader, EveryByteSurvivesTheWindowShiftInOrder) {
    // Read sizes chosen to cross the 16384-byte shift point at different cursor offsets.
    const uint32_t sizes[] = {1, 4, 417, 1441, 2881, 4095, 4096, 4097, 8192};
    const std::vector<uint8_t> file = MemorySource::Pattern(200000);
    for (uint32_t size : sizes) {
        MemorySource host(file);
        auto reader = MakeReader(host);
        std::vector<uint8_t> out;
        std::vector<uint8_t> chunk(size);
        uint32_t n;
        while ((n = reader->Read(chunk.data(), size, true)) > 0)
            out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        EXPECT_EQ(out, file) << "reads of " << size << " bytes";
        // Field a of a read call is the size asked of the host; it stays at 4096 or more even
        // across the window shift.
        for (const HostCall& call : ReadsOnly(host.Calls()))
            EXPECT_GE(call.a, 4096) << "reads of " << size << ": " << Describe(call);
    }
}

TEST(CachedReader, ReadAtLeavesTheWindowAndTellAlone) {
    const std::vector<uint8_t> file = MemorySource::Pattern(20000);
    MemorySource host(file);
    auto reader = MakeReader(host);
    uint8_t first[100], tag[128], second[100];
    reader->Read(first, 100, true);
    const uint32_t tell = reader->Tell();

    uint32_t got = 0;
    // Offset -128 from the end (origin 2): a result of 0 means success, with the byte count
    // written to got.
    ASSERT_EQ(reader->ReadAt(-128, 2, tag, 128, &got), 0u);
    EXPECT_EQ(got, 128u);
    EXPECT_EQ(0, std::memcmp(tag, file.data() + file.size() - 128, 128));
    EXPECT_EQ(reader->Tell(), tell);
    ASSERT_EQ(reader->Read(second, 100, true), 100u);
    EXPECT_EQ(0, std::memcmp(second, file.data() + 100, 100));
    EXPECT_FALSE(reader->IsAtEnd());
}

TEST(CachedReader, ReadAtBeforeTheStartFails) {
    MemorySource host(MemorySource::Pattern(100));
    auto reader = MakeReader(host);
    uint8_t tag[128];
    uint32_t got = 0xDEADBEEF;
    // The file has 100 bytes, so -128 from the end falls before its start; the result is 1 and the
    // host is neither read nor moved.
    EXPECT_EQ(reader->ReadAt(-128, 2, tag, 128, &got), 1u);
    EXPECT_EQ(got, 0xDEADBEEFu) << "got is not written when the seek fails";
    EXPECT_EQ(ReadsOnly(host.Calls()).size(), 0u);
    EXPECT_EQ(host.Position(), 0);
}

TEST(CachedReader, OversizedReadIsCappedToTheLargestRead) {
    MemorySource host(MemorySource::Pattern(100000));
    auto reader = MakeReader(host);
    std::vector<uint8_t> buffer(40000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reader->Read(buffer.data(), 40000, true), CachedReader::kMaximumRead);
    EXPECT_EQ(reader->Tell(), 4 * CachedReader::kMaximumRead);
}

// Natively the core unwinds a host callback's exception; the Windows build compiles it without
// exception support (the DLL links no exception runtime), and callbacks must not throw there.
#ifndef SONIVANE_NO_EXCEPTIONS
TEST(CachedReader, LockIsReleasedWhenAHostCallbackThrows) {
    MemorySource host(MemorySource::Pattern(10000));
    auto reader = MakeReader(host);
    // The throw happens inside the host read, while Read holds the reader's lock, so only
    // unwinding can release it.
    host.beforeRead = [] { throw std::runtime_error("host failure"); };
    uint8_t buffer[4];
    EXPECT_THROW(reader->Read(buffer, 4, true), std::runtime_error);
    host.beforeRead = nullptr;

    // Another thread must be able to take the lock now.
    auto other = std::async(std::launch::async, [&] { return reader->Read(buffer, 4, true); });
    // The ten-second bound turns a lock left held into a test failure instead of a hang.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the lock was left held";
    EXPECT_EQ(other.get(), 4u);
}
#endif

}  // namespace

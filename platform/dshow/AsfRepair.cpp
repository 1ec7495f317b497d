#include "AsfRepair.h"

#include "platform/win/BoundedRead.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::dshow
{
namespace
{
using Guid = std::array<std::uint8_t, 16>;

/// The bytes of a GUID as files store it: its first three fields little-endian.
constexpr Guid MakeGuid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::array<std::uint8_t, 8> d)
{
    Guid guid{};
    for (int i = 0; i < 4; ++i)
        guid[i] = static_cast<std::uint8_t>(a >> (8 * i));
    for (int i = 0; i < 2; ++i)
    {
        guid[4 + i] = static_cast<std::uint8_t>(b >> (8 * i));
        guid[6 + i] = static_cast<std::uint8_t>(c >> (8 * i));
    }
    for (int i = 0; i < 8; ++i)
        guid[8 + i] = d[i];
    return guid;
}

constexpr Guid kHeaderObject =
    MakeGuid(0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
constexpr Guid kDataObject =
    MakeGuid(0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
constexpr Guid kFileProperties =
    MakeGuid(0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
constexpr Guid kStreamProperties =
    MakeGuid(0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
constexpr Guid kVideoMedia =
    MakeGuid(0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
constexpr Guid kSimpleIndex =
    MakeGuid(0x33000890, 0xE5B1, 0x11CF, {0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB});
constexpr Guid kIndex =
    MakeGuid(0xD6E229D3, 0x35DA, 0x11D1, {0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE});
constexpr Guid kMediaObjectIndex =
    MakeGuid(0xFEB103F8, 0x12AD, 0x4C64, {0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C});
constexpr Guid kTimecodeIndex =
    MakeGuid(0x3CB73FD0, 0x0C4A, 0x4803, {0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C});

constexpr std::size_t kObjectHeaderSize = 24; // GUID and 64-bit size
constexpr std::size_t kDataObjectHeader = 50; // object header, file id, packet count, reserved
constexpr std::size_t kFilePropertiesSize = 104;
/// A writer's header takes a few kilobytes; a file that claims more is not one of its recordings, and only
/// this much of it is ever read to find out.
constexpr std::uint64_t kMaxHeaderSize = 1u << 20;
// Packets smaller than a few payload headers hold no media worth the name; no writer makes them.
constexpr std::uint32_t kMinPacketSize = 64;
constexpr std::uint32_t kMaxPacketSize = 1u << 20;
constexpr std::uint64_t kIndexInterval = 10000000; // one second, in 100 ns
constexpr std::uint32_t kLongestFrameMs = 1000;
/// Writers use a preroll of a few seconds; a longer one is damage.
constexpr std::uint64_t kLongestPrerollMs = 600000;
/// How far a packet's send time may lie past the latest one before it (a camera that stalls for a while),
/// and an object's presentation time past the send times so far.
constexpr std::uint64_t kLongestSendStepMs = 60000;
/// How much data without a packet that reads the scan goes through before it gives up: a recording's
/// unwritten end is a hole or a few blocks of zeros, not megabytes of something else.
constexpr std::uint64_t kGiveUpBytes = 4u << 20;

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}
bool IsGuid(const std::uint8_t* p, const Guid& guid)
{
    return std::memcmp(p, guid.data(), guid.size()) == 0;
}

/// Reads `size` bytes at `offset`, holes as zeros that are never read; false at the end of the file or on
/// an error (errno).
bool ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    return platform::ReadHoled(fd, offset, data, size);
}

bool WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t size)
{
    const auto* from = static_cast<const std::uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t put = pwrite(fd, from, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        from += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool WriteLe64At(int fd, std::uint64_t offset, std::uint64_t value)
{
    std::vector<std::uint8_t> bytes;
    Put64(bytes, value);
    return WriteAt(fd, offset, bytes.data(), bytes.size());
}

/// Reads the variable-size fields of a data packet, never past its end.
class Fields
{
public:
    Fields(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    /// A field of length type `type` (0 absent, 1 byte, 2 word, 3 double word).
    std::uint32_t Take(unsigned type)
    {
        static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
        const std::size_t size = kSizes[type & 3];
        if (m_at + size > m_size)
        {
            m_ok = false;
            return 0;
        }
        const std::uint8_t* p = m_data + m_at;
        m_at += size;
        return size == 0 ? 0 : size == 1 ? p[0] : size == 2 ? Le16(p) : Le32(p);
    }
    const std::uint8_t* Skip(std::size_t size)
    {
        if (m_at + size > m_size)
        {
            m_ok = false;
            return nullptr;
        }
        const std::uint8_t* p = m_data + m_at;
        m_at += size;
        return p;
    }
    std::size_t At() const { return m_at; }
    bool Ok() const { return m_ok; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_ok = true;
};

struct Payload
{
    unsigned stream = 0;
    bool keyFrame = false;
    std::uint32_t objectNumber = 0;
    std::uint32_t offset = 0;                    ///< of this fragment in its object
    std::uint32_t length = 0;                    ///< of this fragment
    std::uint32_t objectSize = 0;                ///< of the whole object, where the payload states it
    bool whole = false;                          ///< a whole object (a compressed payload's)
    std::optional<std::uint32_t> presentationMs; ///< with the file's preroll
};

struct Packet
{
    std::uint32_t sendMs = 0;
    std::uint16_t durationMs = 0;
    std::vector<Payload> payloads;
};

/// Parses one data packet of `size` bytes; false when it does not read as one.
bool ParsePacket(const std::uint8_t* data, std::size_t size, Packet& packet)
{
    packet.payloads.clear();
    Fields fields(data, size);
    const std::uint8_t* first = fields.Skip(1);
    if (!first)
        return false;
    std::uint8_t lengthFlags = *first;
    if (lengthFlags & 0x80)
    {
        // Error correction data: its length type and opaque bit are always zero.
        if (lengthFlags & 0x70)
            return false;
        if (!fields.Skip(lengthFlags & 0x0F))
            return false;
        const std::uint8_t* flags = fields.Skip(1);
        if (!flags)
            return false;
        lengthFlags = *flags;
        if (lengthFlags & 0x80)
            return false;
    }
    const std::uint8_t* propertyFlags = fields.Skip(1);
    if (!propertyFlags || ((*propertyFlags >> 6) & 3) != 1)
        return false;
    const unsigned replicatedType = *propertyFlags & 3;
    const unsigned offsetType = (*propertyFlags >> 2) & 3;
    const unsigned objectType = (*propertyFlags >> 4) & 3;
    const bool multiple = lengthFlags & 1;
    const unsigned packetLengthType = (lengthFlags >> 5) & 3;
    const std::uint32_t packetLength = fields.Take(packetLengthType);
    fields.Take((lengthFlags >> 1) & 3);
    const std::uint32_t padding = fields.Take((lengthFlags >> 3) & 3);
    packet.sendMs = fields.Take(3);
    packet.durationMs = static_cast<std::uint16_t>(fields.Take(2));
    if (!fields.Ok())
        return false;
    const std::size_t length = packetLengthType != 0 ? packetLength : size;
    if (length > size || padding > length || length - padding < fields.At())
        return false;
    const std::size_t end = length - padding;

    unsigned count = 1;
    unsigned payloadLengthType = 0;
    if (multiple)
    {
        const std::uint8_t* payloadFlags = fields.Skip(1);
        if (!payloadFlags)
            return false;
        count = *payloadFlags & 0x3F;
        payloadLengthType = (*payloadFlags >> 6) & 3;
        if (count == 0 || payloadLengthType == 0)
            return false;
    }
    for (unsigned i = 0; i < count; ++i)
    {
        const std::uint8_t* streamByte = fields.Skip(1);
        if (!streamByte)
            return false;
        Payload payload;
        payload.stream = *streamByte & 0x7F;
        payload.keyFrame = *streamByte & 0x80;
        payload.objectNumber = fields.Take(objectType);
        const std::uint32_t offset = fields.Take(offsetType);
        const std::uint32_t replicated = fields.Take(replicatedType);
        if (!fields.Ok())
            return false;
        if (replicated == 1)
        {
            // Compressed payload: the offset field is the presentation time, whole objects follow.
            if (!fields.Skip(1))
                return false;
            payload.presentationMs = offset;
            payload.whole = true;
        }
        else
        {
            const std::uint8_t* data = fields.Skip(replicated);
            if (!data)
                return false;
            if (replicated >= 8)
            {
                payload.objectSize = Le32(data);
                payload.presentationMs = Le32(data + 4);
            }
            payload.offset = offset;
        }
        const std::size_t dataLength =
            multiple ? fields.Take(payloadLengthType) : end - std::min(end, fields.At());
        if (!fields.Ok() || fields.At() + dataLength > end)
            return false;
        fields.Skip(dataLength);
        payload.length = static_cast<std::uint32_t>(dataLength);
        packet.payloads.push_back(payload);
    }
    return true;
}

struct Layout
{
    std::uint64_t fileSize = 0;
    std::uint64_t headerSize = 0;
    std::uint64_t filePropertiesAt = 0; ///< offset of the File Properties Object
    std::uint64_t fpFileSize = 0;
    std::uint64_t fpPackets = 0;
    std::uint64_t fpPlay = 0;
    std::uint64_t preroll = 0; ///< in ms
    std::uint32_t flags = 0;
    std::uint32_t packetSize = 0;
    std::uint64_t dataSize = 0;    ///< as the data object states it
    std::uint64_t dataPackets = 0; ///< as the data object states it
    std::vector<unsigned> videoStreams;

    std::uint64_t DataStart() const { return headerSize + kDataObjectHeader; }
};

/// Reads the header of an ASF file of fixed-size packets; false when the file is something else.
bool ReadLayout(int fd, Layout& layout)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    layout.fileSize = static_cast<std::uint64_t>(status.st_size);
    std::uint8_t top[30];
    if (!ReadAt(fd, 0, top, sizeof top) || !IsGuid(top, kHeaderObject))
        return false;
    layout.headerSize = Le64(top + 16);
    if (layout.headerSize < sizeof top || layout.headerSize > kMaxHeaderSize ||
        layout.headerSize + kDataObjectHeader > layout.fileSize)
        return false;
    std::vector<std::uint8_t> header(layout.headerSize);
    if (!ReadAt(fd, 0, header.data(), header.size()))
        return false;
    bool haveProperties = false;
    for (std::uint64_t at = sizeof top; at + kObjectHeaderSize <= header.size();)
    {
        const std::uint8_t* object = header.data() + at;
        const std::uint64_t size = Le64(object + 16);
        if (size < kObjectHeaderSize || size > header.size() - at)
            return false;
        if (IsGuid(object, kFileProperties) && size >= kFilePropertiesSize)
        {
            haveProperties = true;
            layout.filePropertiesAt = at;
            layout.fpFileSize = Le64(object + 40);
            layout.fpPackets = Le64(object + 56);
            layout.fpPlay = Le64(object + 64);
            layout.preroll = Le64(object + 80);
            layout.flags = Le32(object + 88);
            const std::uint32_t minimum = Le32(object + 92);
            const std::uint32_t maximum = Le32(object + 96);
            if (minimum != maximum)
                return false;
            layout.packetSize = minimum;
        }
        else if (IsGuid(object, kStreamProperties) && size >= kObjectHeaderSize + 54 &&
                 IsGuid(object + 24, kVideoMedia))
            layout.videoStreams.push_back(Le16(object + 72) & 0x7F);
        at += size;
    }
    if (!haveProperties || layout.packetSize < kMinPacketSize || layout.packetSize > kMaxPacketSize ||
        layout.preroll > kLongestPrerollMs)
        return false;
    std::uint8_t data[kDataObjectHeader];
    if (!ReadAt(fd, layout.headerSize, data, sizeof data) || !IsGuid(data, kDataObject))
        return false;
    layout.dataSize = Le64(data + 16);
    layout.dataPackets = Le64(data + 40);
    return true;
}

bool IsIndexAt(int fd, std::uint64_t offset)
{
    std::uint8_t guid[16];
    if (!ReadAt(fd, offset, guid, sizeof guid))
        return false;
    return IsGuid(guid, kSimpleIndex) || IsGuid(guid, kIndex) || IsGuid(guid, kMediaObjectIndex) ||
           IsGuid(guid, kTimecodeIndex);
}

/// The packet count that the data object states, when the file bears it out: the packets fill the
/// object exactly and an index or the end of the file follows.
std::optional<std::uint64_t> StatedPackets(int fd, const Layout& layout)
{
    if (layout.dataSize < kDataObjectHeader || (layout.dataSize - kDataObjectHeader) % layout.packetSize != 0)
        return std::nullopt;
    const std::uint64_t packets = (layout.dataSize - kDataObjectHeader) / layout.packetSize;
    const std::uint64_t end = layout.headerSize + layout.dataSize;
    if (packets != layout.dataPackets || end > layout.fileSize ||
        (end < layout.fileSize && !IsIndexAt(fd, end)))
        return std::nullopt;
    return packets;
}

/// The simple index of the first video stream's key frames, one entry a second, built as the key frames
/// are found: an entry names the latest key frame at or before its second (the first one for the seconds
/// before it). Key frames count only as their time rises, so an entry is never written twice, and the table
/// never grows past its budget, which grows with the packets read.
class IndexTable
{
public:
    explicit IndexTable(std::uint64_t budget) : m_budget(budget) {}

    void Allow(std::uint64_t budget) { m_budget = budget; }

    /// False when the table would outgrow its budget.
    bool AddKeyFrame(std::uint32_t presentationMs, std::uint64_t firstPacket, std::uint64_t lastPacket)
    {
        if (m_current && presentationMs <= m_current->presentationMs)
            return true;
        const Entry frame{
            presentationMs, static_cast<std::uint32_t>(firstPacket),
            static_cast<std::uint16_t>(std::min<std::uint64_t>(lastPacket - firstPacket + 1, 0xFFFF))};
        if (!Fill((static_cast<std::uint64_t>(presentationMs) + kIndexStepMs - 1) / kIndexStepMs,
                  m_current.value_or(frame)))
            return false;
        m_current = frame;
        return true;
    }
    /// Ends the table at `entries` entries; false when they outgrow the budget.
    bool Finish(std::uint64_t entries) { return !m_current || Fill(entries, *m_current); }
    bool Empty() const { return !m_current; }
    std::uint64_t Entries() const { return m_filled; }
    std::uint32_t MaximumCount() const { return m_maximumCount; }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    static constexpr std::uint64_t kIndexStepMs = kIndexInterval / 10000;
    static constexpr std::size_t kEntrySize = 6;
    struct Entry
    {
        std::uint32_t presentationMs;
        std::uint32_t packet;
        std::uint16_t count;
    };

    /// Gives the entries up to `end` (exclusive) the key frame `frame`.
    bool Fill(std::uint64_t end, const Entry& frame)
    {
        if (end <= m_filled)
            return true;
        if (end > m_budget / kEntrySize)
            return false;
        for (; m_filled < end; ++m_filled)
        {
            Put32(m_bytes, frame.packet);
            Put16(m_bytes, frame.count);
        }
        m_maximumCount = std::max<std::uint32_t>(m_maximumCount, frame.count);
        return true;
    }

    std::uint64_t m_budget;
    std::optional<Entry> m_current;
    std::uint64_t m_filled = 0;
    std::uint32_t m_maximumCount = 0;
    std::vector<std::uint8_t> m_bytes;
};

/// An object of a stream as its fragments arrive.
struct PendingObject
{
    bool open = false;
    std::uint32_t number = 0;
    std::uint64_t size = 0;
    std::uint64_t received = 0;
    std::optional<std::uint32_t> presentationMs;
    bool keyFrame = false;
    std::uint64_t firstPacket = 0;
};

struct StreamTimes
{
    bool any = false;
    std::uint32_t last = 0;
    /// The shortest time between two of its objects: how long one lasts, where a stall before the last
    /// one would overstate it.
    std::optional<std::uint32_t> shortestGap;
    PendingObject pending;
};

/// What the data packets hold.
struct Contents
{
    explicit Contents(std::uint64_t indexSlack) : indexSlack(indexSlack), index(indexSlack) {}

    std::uint64_t packets = 0;    ///< up to the last packet that reads as one
    std::uint64_t parsed = 0;     ///< packets that read as one
    std::uint64_t unreadable = 0; ///< packets read that do not
    /// The index's bytes allowed beyond six for each packet's worth of bytes read (a preroll's seconds).
    std::uint64_t indexSlack;
    std::map<unsigned, StreamTimes> streams;
    IndexTable index;
    /// The latest send time that follows from the ones before (ms), and the end of its packet.
    std::uint64_t clockMs = 0;
    std::uint64_t sendEndMs = 0;
    bool clocked = false;       ///< a packet's send time has set the clock
    bool timesSeen = false;     ///< an object stated a presentation time
    bool timesAccepted = false; ///< one of them made sense
};

/// Reads what the packets hold. False when they cannot be read, or when what they state cannot be made
/// sense of within bounds (`sense` is then false).
bool ReadContents(int fd, const Layout& layout, std::uint64_t packets, Contents& contents, bool& sense)
{
    sense = true;
    const unsigned indexed = layout.videoStreams.empty() ? 0u : layout.videoStreams.front();
    const std::size_t packetSize = layout.packetSize;
    const std::uint64_t batch = std::max<std::uint64_t>(1, (1u << 20) / packetSize);
    std::vector<std::uint8_t> buffer;
    Packet packet;
    // A presentation time counts when it lies after the preroll and not far past the send times so far:
    // a writer sends an object shortly before it is shown. Times beyond it are damage, and would stretch
    // the file's length and its index without end.
    auto sensible = [&](const std::optional<std::uint32_t>& presentationMs)
    {
        if (!presentationMs)
            return false;
        contents.timesSeen = true;
        return *presentationMs >= layout.preroll &&
               *presentationMs - layout.preroll <= contents.clockMs + kLongestSendStepMs;
    };
    auto complete = [&](unsigned stream, const std::optional<std::uint32_t>& presentationMs, bool keyFrame,
                        std::uint64_t firstPacket, std::uint64_t lastPacket)
    {
        if (!sensible(presentationMs))
            return true;
        contents.timesAccepted = true;
        auto& times = contents.streams[stream];
        if (!times.any)
            times.last = *presentationMs;
        else if (*presentationMs > times.last)
        {
            const std::uint32_t gap = *presentationMs - times.last;
            times.shortestGap = std::min(gap, times.shortestGap.value_or(gap));
            times.last = *presentationMs;
        }
        times.any = true;
        return stream != indexed || !keyFrame ||
               contents.index.AddKeyFrame(*presentationMs, firstPacket, lastPacket);
    };
    const std::uint64_t giveUp = std::max<std::uint64_t>(16, kGiveUpBytes / packetSize);
    std::uint64_t sinceParsed = 0;
    for (std::uint64_t first = 0; first < packets;)
    {
        // Packets that lie wholly in a hole were never written: they are passed over unread, however long
        // the hole.
        const std::uint64_t dataAt = platform::NextDataAt(fd, layout.DataStart() + first * packetSize);
        const std::uint64_t withData = (dataAt - layout.DataStart()) / packetSize;
        if (withData > first)
        {
            first = withData;
            continue;
        }
        const std::uint64_t count = std::min(batch, packets - first);
        buffer.resize(static_cast<std::size_t>(count) * packetSize);
        if (!ReadAt(fd, layout.DataStart() + first * packetSize, buffer.data(), buffer.size()))
            return false;
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const std::uint64_t number = first + i;
            // A packet that does not read (never written before a power cut) is kept for the players to
            // skip; only such packets at the very end are cut off. Zeros were never written, as a hole. A
            // long stretch of anything else, or more of it than packets that read, is no recording: the
            // scan stops there, and the file is left as it is unless nothing but a hole follows.
            const std::uint8_t* bytes = buffer.data() + i * packetSize;
            if (!ParsePacket(bytes, packetSize, packet))
            {
                if (std::all_of(bytes, bytes + packetSize, [](std::uint8_t byte) { return byte == 0; }))
                    continue;
                ++contents.unreadable;
                if (++sinceParsed >= giveUp ||
                    (contents.unreadable >= giveUp && contents.unreadable > contents.parsed))
                {
                    const std::uint64_t end = layout.DataStart() + packets * packetSize;
                    sense = platform::NextDataAt(fd, layout.DataStart() + (number + 1) * packetSize) >= end &&
                            sinceParsed >= giveUp;
                    return sense;
                }
                continue;
            }
            sinceParsed = 0;
            // A writer's clock starts at zero with the first packet and rises by little from each to the
            // next: a first packet stamped far later is not the start of a recording.
            if (!contents.clocked && packet.sendMs > (number + 1) * kLongestSendStepMs)
            {
                sense = false;
                return false;
            }
            ++contents.parsed;
            contents.index.Allow(contents.parsed * packetSize + contents.indexSlack);
            contents.packets = number + 1;
            // Send times rise by little from packet to packet (from wherever the first one starts); one
            // that leaps far ahead is damage, and the packet's times do not count.
            if (!contents.clocked || packet.sendMs <= contents.clockMs + kLongestSendStepMs)
            {
                contents.clocked = true;
                contents.clockMs = std::max<std::uint64_t>(contents.clockMs, packet.sendMs);
                contents.sendEndMs = std::max<std::uint64_t>(
                    contents.sendEndMs,
                    packet.sendMs + std::min<std::uint64_t>(packet.durationMs, kLongestFrameMs));
            }
            for (const Payload& payload : packet.payloads)
            {
                bool fits = true;
                PendingObject& object = contents.streams[payload.stream].pending;
                if (payload.whole)
                    fits = complete(payload.stream, payload.presentationMs, payload.keyFrame, number, number);
                else if (payload.offset == 0)
                {
                    object = {true,  payload.objectNumber,   payload.objectSize,
                              0,     payload.presentationMs, payload.keyFrame,
                              number};
                }
                else if (!object.open || object.number != payload.objectNumber ||
                         object.received != payload.offset)
                    // A fragment out of order: the object is not whole, and no time of it counts.
                    object.open = false;
                if (!payload.whole && object.open)
                {
                    object.received += payload.length;
                    // An object counts once all of it is there: the last one of a killed recording is often
                    // cut, and its time would lengthen the file past what it shows.
                    if (object.received >= object.size)
                    {
                        object.open = false;
                        fits = complete(payload.stream, object.presentationMs, object.keyFrame,
                                        object.firstPacket, number);
                    }
                }
                if (!fits)
                {
                    sense = false;
                    return false;
                }
            }
        }
        first += count;
    }
    return true;
}

/// The end of the presentation in ms (with the preroll): the last object of each stream lasts as long as
/// the shortest gap between two of its objects (a millisecond when it has none). Without a presentation
/// time, the end of the last packet's send time.
std::uint64_t PresentationEndMs(const Layout& layout, const Contents& contents)
{
    std::uint64_t end = 0;
    for (const auto& [stream, times] : contents.streams)
    {
        if (times.any)
            end = std::max<std::uint64_t>(end, std::uint64_t{times.last} +
                                                   std::min(times.shortestGap.value_or(0), kLongestFrameMs));
    }
    if (end == 0)
        end = layout.preroll + contents.sendEndMs;
    // A file of one frame still lasts a little: a length of zero reads as no length at all.
    return std::max(end, layout.preroll + 1);
}

std::vector<std::uint8_t> SimpleIndex(const std::uint8_t* fileId, const IndexTable& table)
{
    std::vector<std::uint8_t> index;
    if (table.Empty())
        return index;
    index.reserve(56 + table.Bytes().size());
    index.insert(index.end(), kSimpleIndex.begin(), kSimpleIndex.end());
    Put64(index, 56 + table.Bytes().size());
    index.insert(index.end(), fileId, fileId + 16);
    Put64(index, kIndexInterval);
    Put32(index, table.MaximumCount());
    Put32(index, static_cast<std::uint32_t>(table.Entries()));
    index.insert(index.end(), table.Bytes().begin(), table.Bytes().end());
    return index;
}

AsfRepairResult Fail(std::string* error, const char* what)
{
    if (error)
        *error = std::string(what) + ": " + std::strerror(errno);
    return AsfRepairResult::Failed;
}
} // namespace

AsfRepairResult RepairAsfFile(int fd, std::string* error)
{
    Layout layout;
    if (!ReadLayout(fd, layout))
        return AsfRepairResult::NotAsf;
    const std::optional<std::uint64_t> stated = StatedPackets(fd, layout);
    if (stated && layout.fpFileSize == layout.fileSize && layout.fpPackets == *stated &&
        !(layout.flags & 1) && (*stated == 0 || layout.fpPlay > layout.preroll * 10000))
        return AsfRepairResult::Whole;

    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return Fail(error, "Cannot read the file's state");
    const std::uint64_t whole = stated ? *stated : (layout.fileSize - layout.DataStart()) / layout.packetSize;
    // The index never outgrows the packets read (a second of it for every six bytes of them), but for the
    // seconds of a preroll: a long file whose packets are mostly a hole gets no long index.
    Contents contents((kLongestPrerollMs / 1000 + 2) * 6);
    bool sense = true;
    if (!ReadContents(fd, layout, whole, contents, sense))
        return sense ? Fail(error, "Cannot read the file") : AsfRepairResult::NotAsf;
    // Presentation times that all contradict the preroll and the send times: what the file holds is not
    // known, and it is left as it is.
    if (contents.timesSeen && !contents.timesAccepted)
        return AsfRepairResult::NotAsf;
    const std::uint64_t packets = stated ? *stated : contents.packets;
    if (packets == 0)
    {
        // Nothing was recorded into it: there is no length to give it, and nothing to play.
        if (error)
            *error = "The file holds no data packet.";
        return AsfRepairResult::NoData;
    }
    const std::uint64_t dataEnd = layout.DataStart() + packets * layout.packetSize;
    // Both bounded: the preroll by kLongestPrerollMs, the end by the send times the packets bear out.
    const std::uint64_t endMs = PresentationEndMs(layout, contents);
    const std::uint64_t play = endMs * 10000;
    const std::uint64_t prerollTime = layout.preroll * 10000;
    // One entry for each second begun, and one past the end, as writers of the format do.
    if (!contents.index.Finish((play + kIndexInterval - 1) / kIndexInterval + 1))
        return AsfRepairResult::NotAsf;

    std::uint8_t fileId[16];
    if (!ReadAt(fd, layout.headerSize + kObjectHeaderSize, fileId, sizeof fileId))
        return Fail(error, "Cannot read the file");
    if (layout.fileSize != dataEnd && ftruncate(fd, static_cast<off_t>(dataEnd)) != 0)
        return Fail(error, "Cannot cut off the unfinished end of the file");
    std::uint64_t fileSize = dataEnd;
    const std::vector<std::uint8_t> index = SimpleIndex(fileId, contents.index);
    if (!index.empty())
    {
        // Players seek without an index too, only more slowly: a disk that refuses these few bytes costs
        // nothing else.
        if (WriteAt(fd, dataEnd, index.data(), index.size()))
            fileSize += index.size();
        else if (ftruncate(fd, static_cast<off_t>(dataEnd)) != 0)
            return Fail(error, "Cannot cut off a partly written index");
    }
    // The file properties come last: their size matching the file's marks it whole, so an interrupted
    // repair is done again at the next look.
    const std::uint64_t properties = layout.filePropertiesAt;
    const std::uint32_t flags = (layout.flags & ~1u) | 2u;
    std::vector<std::uint8_t> flagBytes;
    Put32(flagBytes, flags);
    if (!WriteLe64At(fd, layout.headerSize + 16, kDataObjectHeader + packets * layout.packetSize) ||
        !WriteLe64At(fd, layout.headerSize + 40, packets) || !WriteLe64At(fd, properties + 56, packets) ||
        !WriteLe64At(fd, properties + 64, play) ||
        !WriteLe64At(fd, properties + 72, play > prerollTime ? play - prerollTime : 0) ||
        !WriteAt(fd, properties + 88, flagBytes.data(), flagBytes.size()) ||
        !WriteLe64At(fd, properties + 40, fileSize))
        return Fail(error, "Cannot write the file's header");
    if (fdatasync(fd) != 0 && errno != EINVAL)
        return Fail(error, "Cannot save the file");
    // The file keeps the time it was recorded at.
    const struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    futimens(fd, times);
    return AsfRepairResult::Repaired;
}

AsfRepairResult RepairAsfFile(const std::string& path, std::string* error)
{
    // Not blocking on a FIFO that wears a video's name; only regular files are read.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        if (error)
            *error = std::string("Cannot open the file: ") + std::strerror(errno);
        return AsfRepairResult::Failed;
    }
    AsfRepairResult result;
    struct stat status = {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        result = AsfRepairResult::NotAsf;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Without the lock nothing tells a file being recorded from one left unfinished (a file system
        // without locks says so by failing): it is left alone rather than cut under its writer.
        if (errno == EWOULDBLOCK)
            result = AsfRepairResult::InUse;
        else
            result = Fail(error, "Cannot lock the file");
    }
    else
        result = RepairAsfFile(fd, error);
    close(fd);
    return result;
}
} // namespace platform::dshow

#include "RawZip.h"

namespace zktest
{
namespace
{
juce::uint32 crc32 (const std::string& data)
{
    juce::uint32 crc = 0xffffffffu;

    for (auto byte : data)
    {
        crc ^= (unsigned char) byte;

        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }

    return ~crc;
}
} // namespace

juce::MemoryBlock makeRawZip (const std::vector<std::pair<std::string, std::string>>& entries)
{
    juce::MemoryOutputStream out, directory;
    constexpr short dosTime = 0, dosDate = (short) ((45 << 9) | (1 << 5) | 1); // 2025-01-01

    for (auto& [name, data] : entries)
    {
        const auto offset = (int) out.getPosition();
        const auto crc = (int) crc32 (data);

        out.writeInt (0x04034b50);
        out.writeShort (20);
        out.writeShort (0);
        out.writeShort (0);
        out.writeShort (dosTime);
        out.writeShort (dosDate);
        out.writeInt (crc);
        out.writeInt ((int) data.size());
        out.writeInt ((int) data.size());
        out.writeShort ((short) name.size());
        out.writeShort (0);
        out.write (name.data(), name.size());
        out.write (data.data(), data.size());

        directory.writeInt (0x02014b50);
        directory.writeShort (20);
        directory.writeShort (20);
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeShort (dosTime);
        directory.writeShort (dosDate);
        directory.writeInt (crc);
        directory.writeInt ((int) data.size());
        directory.writeInt ((int) data.size());
        directory.writeShort ((short) name.size());
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeInt (0);
        directory.writeInt (offset);
        directory.write (name.data(), name.size());
    }

    const auto directoryOffset = (int) out.getPosition();
    out.write (directory.getData(), directory.getDataSize());

    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) entries.size());
    out.writeShort ((short) entries.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt (directoryOffset);
    out.writeShort (0);

    return out.getMemoryBlock();
}
} // namespace zktest

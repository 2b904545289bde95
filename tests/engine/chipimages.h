#pragma once

// The target images every chip of the catalogue must get, written down
// independently of the catalogue: the data file of engine/images/ by name
// and its stored size. Tests compare the bytes the engine sends with these
// files, so a chip that is handed another chip's image shows even when the
// two images have the same size.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

struct ChipImageFiles
{
    std::uint8_t code;
    const char* model;
    const char* firstStageFile;
    qsizetype firstStageSize;
    const char* dramFile;
    qsizetype dramSize;
};

inline constexpr ChipImageFiles ChipImageTable[] = {
    {0, "TQ207V", "firststage_00.bin", 1392, "dram_a.bin", 19200},
    {1, "TQ201", "firststage_01.bin", 1416, "dram_a.bin", 19200},
    {2, "TQ202", "firststage_01.bin", 1416, "dram_a.bin", 19200},
    {3, "TQ203", "firststage_01.bin", 1416, "dram_a.bin", 19200},
    {4, "TQ204", "firststage_04.bin", 1376, "dram_a.bin", 19200},
    {5, "TQ205", "firststage_05.bin", 1376, "dram_a.bin", 19200},
    {6, "TQ206", "firststage_06.bin", 1392, "dram_a.bin", 19200},
    {7, "TQ207", "firststage_00.bin", 1392, "dram_a.bin", 19200},
    {8, "TQ208", "firststage_06.bin", 1392, "dram_a.bin", 19200},
    {9, "TQ209", "firststage_06.bin", 1392, "dram_a.bin", 19200},
    {10, "TQ210", "firststage_06.bin", 1392, "dram_a.bin", 19200},
    {11, "TQ211", "firststage_11.bin", 1200, "dram_a.bin", 19200},
    {12, "TQ212", "firststage_11.bin", 1200, "dram_a.bin", 19200},
    {13, "TQ213", "firststage_13.bin", 1232, "dram_a.bin", 19200},
    {14, "TQ214", "firststage_13.bin", 1232, "dram_a.bin", 19200},
    {15, "TQ215", "firststage_15.bin", 1392, "dram_a.bin", 19200},
    {16, "TQ201Q", "firststage_16.bin", 1480, "dram_a.bin", 19200},
    {32, "TQ432", "firststage_32.bin", 872, "dram_b.bin", 17420},
    {33, "TQ433", "firststage_33.bin", 1040, "dram_a.bin", 19200},
    {64, "TQ664", "firststage_64.bin", 1016, "dram_c.bin", 61832},
    {65, "TQ665", "firststage_65.bin", 1016, "dram_c.bin", 61832},
    {66, "TQ665B", "firststage_66.bin", 1016, "dram_c.bin", 61832},
    {67, "TQ667", "firststage_67.bin", 1176, "dram_c.bin", 61832},
};

// The bytes of a data file of engine/images/; a marker that no image has
// when the file cannot be read.
inline QByteArray ImageFileBytes(const char* name)
{
    QFile file(QStringLiteral(QUORVELL_IMAGES_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable image file>");
}

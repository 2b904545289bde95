#include "station/boardimage.h"

#include "job/jobsession.h"
#include "platform/plainfile.h"

BoardImages::BoardImages(const UnitSettings& settings, std::uint32_t sectionStart, const PreparedImage& base,
                         PatchedImageMaker maker)
    : m_settings(settings), m_sectionStart(sectionStart), m_base(base), m_maker(std::move(maker))
{
}

std::shared_ptr<const BoardImages> BoardImages::make(const UnitSettings& settings, std::uint32_t sectionStart,
                                                     const PreparedImage& base, QString* error)
{
    std::vector<PatchedImageMaker::Range> ranges;
    if (settings.serial)
        ranges.push_back(
            {settings.serialPlacement.address - sectionStart, std::uint32_t(settings.serialPlacement.width)});
    if (settings.mac)
        ranges.push_back(
            {settings.macPlacement.address - sectionStart, std::uint32_t(settings.macPlacement.width)});
    std::optional<PatchedImageMaker> maker =
        PatchedImageMaker::fromPackedImage(base.packedImagePath, ranges, error);
    if (!maker)
        return nullptr;
    return std::shared_ptr<const BoardImages>(
        new BoardImages(settings, sectionStart, base, std::move(*maker)));
}

std::vector<PatchedImageMaker::Patch> BoardImages::patches(const BoardIdentity& identity) const
{
    std::vector<PatchedImageMaker::Patch> patches;
    if (m_settings.serial && identity.serialCounter)
        patches.push_back({m_settings.serialPlacement.address - m_sectionStart,
                           EncodeSerial(m_settings, *identity.serialCounter, identity.serial)});
    if (m_settings.mac && identity.mac)
        patches.push_back(
            {m_settings.macPlacement.address - m_sectionStart, EncodeMac(m_settings, *identity.mac)});
    return patches;
}

bool BoardImages::handOver(const BoardIdentity& identity, const QString& path, JobSession& session,
                           QString* digest, QString* error) const
{
    const std::vector<PatchedImageMaker::Patch> own = patches(identity);
    const QByteArray member = m_maker.member(own);
    PlainFile file;
    if (!file.open(path, PlainFile::Mode::CreateOrTruncate) ||
        !file.write(member.constData(), member.size())) {
        *error = file.errorText();
        return false;
    }
    if (!file.close()) {
        *error = file.errorText();
        return false;
    }
    *digest = m_maker.contentDigest(own);
    PreparedImage image = m_base;
    image.packedImagePath = path;
    return session.usePreparedImage(image, error);
}

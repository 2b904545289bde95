#pragma once

#include "image/downloadimage.h"
#include "image/patchedimage.h"
#include "image/unitidentity.h"
#include "station/identitysource.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class JobSession;

// Every board's own image, for a station whose configuration gives each
// board its own identity: the job's prepared image with the board's serial
// and MAC address laid over it where [Unit] says, as one gzip member
// (image/patchedimage.h). The station makes the pieces once, after the
// preparation; each port then makes its boards' members, writes each into
// its own working folder and hands it to its session.
class BoardImages
{
public:
    // The pieces of the prepared image base (its content starting at
    // sectionStart): nothing, with *error, when the identities do not lie
    // inside the bytes the image takes from the file.
    static std::shared_ptr<const BoardImages> make(const UnitSettings& settings, std::uint32_t sectionStart,
                                                   const PreparedImage& base, QString* error);

    // The board's own member, written to path (in the port's working
    // folder) and handed to session as the image its worker sends: the
    // prepared image's header and the bytes it took from the file, this
    // board's content. *digest: the SHA-256 of that content, what the
    // board's flash holds of the section. False with *error (naming the
    // file) when it cannot be written.
    bool handOver(const BoardIdentity& identity, const QString& path, JobSession& session, QString* digest,
                  QString* error) const;

    // The bytes a board's identity puts into its section's content.
    std::vector<PatchedImageMaker::Patch> patches(const BoardIdentity& identity) const;

private:
    BoardImages(const UnitSettings& settings, std::uint32_t sectionStart, const PreparedImage& base,
                PatchedImageMaker maker);

    UnitSettings m_settings;
    std::uint32_t m_sectionStart;
    PreparedImage m_base;
    PatchedImageMaker m_maker;
};

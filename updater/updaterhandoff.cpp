#include "updater/updaterhandoff.h"

#include "updater/updatermask.h"

#include "config/workingfiles.h"
#include "platform/plainfile.h"

extern const unsigned char updater_image[];
extern const std::size_t updater_image_size;

static_assert(UpdaterMaskedLength <= UpdaterImageSize);

QByteArrayView StoredUpdaterImage()
{
    return QByteArrayView(updater_image, static_cast<qsizetype>(updater_image_size));
}

bool WriteUpdater(const QString& tempDir, HeldProgram* updater, QString* error)
{
    const QByteArrayView image = StoredUpdaterImage();
    QByteArray head = image.first(UpdaterMaskedLength).toByteArray();
    ToggleUpdaterMask(reinterpret_cast<unsigned char*>(head.data()), static_cast<std::size_t>(head.size()));
    const QByteArrayView rest = image.sliced(UpdaterMaskedLength);

    // A new file rather than the old one emptied: a running program cannot
    // be opened for writing, and an updater still running from an earlier
    // hand-off keeps its own copy this way.
    const QString path = WorkingFiles::updaterPath(tempDir);
    RemoveFile(path);
    PlainFile file;
    if (!file.open(path, PlainFile::Mode::CreateNew)) {
        if (error)
            *error = file.errorText();
        return false;
    }
    bool written =
        file.write(head.constData(), head.size()) && file.write(rest.data(), rest.size()) && file.close();
    QString failure = file.errorText();
    if (written && !(MakeExecutableByOwner(path, &failure) && updater->hold(path, &failure)))
        written = false;
    if (!written) {
        RemoveFile(path);
        if (error)
            *error = failure;
    }
    return written;
}

bool StartUpdater(const HeldProgram& updater, const QString& modulePath, UpdaterMode mode)
{
    QStringList arguments{modulePath};
    if (mode == UpdaterMode::Restore)
        arguments << QStringLiteral("restore");
    return updater.startDetached(arguments);
}

#include "updater/updaterhandoff.h"

#include "updater/updatermask.h"

#include <QProcess>
#include <QSaveFile>

extern const unsigned char updater_image[];
extern const std::size_t updater_image_size;

static_assert(UpdaterMaskedLength <= UpdaterImageSize);

QByteArrayView StoredUpdaterImage()
{
    return QByteArrayView(updater_image, static_cast<qsizetype>(updater_image_size));
}

QString UpdaterPath(const QString& tempDir)
{
    return tempDir + QStringLiteral("_tmp_command.exe");
}

bool WriteUpdater(const QString& tempDir, QString* error)
{
    const QByteArrayView image = StoredUpdaterImage();
    QByteArray head = image.first(UpdaterMaskedLength).toByteArray();
    ToggleUpdaterMask(reinterpret_cast<unsigned char*>(head.data()), static_cast<std::size_t>(head.size()));

    QSaveFile file(UpdaterPath(tempDir));
    const bool written =
        file.open(QIODevice::WriteOnly) &&
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) &&
        file.write(head) == head.size() &&
        file.write(image.sliced(UpdaterMaskedLength).data(), image.size() - qsizetype(UpdaterMaskedLength)) ==
            image.size() - qsizetype(UpdaterMaskedLength) &&
        file.commit();
    if (!written && error)
        *error =
            QStringLiteral("The file %1 cannot be written: %2.").arg(file.fileName(), file.errorString());
    return written;
}

bool StartUpdater(const QString& updaterPath, const QString& modulePath, UpdaterMode mode)
{
    QStringList arguments{modulePath};
    if (mode == UpdaterMode::Restore)
        arguments << QStringLiteral("restore");
    return QProcess::startDetached(updaterPath, arguments);
}

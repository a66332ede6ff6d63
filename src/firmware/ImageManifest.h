#pragma once
// A manifest of the firmware images: SHA-256 sums, "<64 hex digits>  <file name>" a line, as
// sha256sum and `q50ctl images --write-manifest` write them. The update window and q50ctl both
// check the images of a lib folder against the one it holds.
#include <QHash>
#include <QString>

// The manifest a lib folder may hold beside its images.
inline constexpr const char* kImageManifestName = "SHA256SUMS";

struct ImageManifest {
    QHash<QString, QString> sums; // file name (without folder) -> lower-case hex
    QString error;                // why the manifest could not be read; empty when it was
    bool ok() const { return error.isEmpty(); }
};

// Blank lines and lines starting with '#' are skipped; any other line not in the format makes
// the whole manifest unreadable (error names the line).
ImageManifest readImageManifest(const QString& path);

// The SHA-256 of a file in lower-case hex; empty when it cannot be read.
QString imageSha256(const QString& path);

// The lib folder's own manifest, or an empty text when it holds none.
QString folderManifest(const QString& libDir);

// The four images of `libDir` against the manifest at `manifestPath`. passed, or the first file
// that is missing from the manifest or differs from it, with the reason in words.
struct ManifestCheck {
    bool passed = false;
    QString file;    // the image that failed, its name in the lib folder
    QString problem; // "SHA-256 differs from the manifest", "not in the manifest", or the read error
};
ManifestCheck checkImagesAgainstManifest(const QString& libDir, const QString& manifestPath);

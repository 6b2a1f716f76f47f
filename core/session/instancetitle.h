#pragma once
// Which title a new copy takes among the copies already running. The title a
// copy shows is how the others tell that it runs, and its number picks its own
// sections of settings.ini.
//
// The number is also claimed by a lock file in the data folder
// ("instance-<n>.lock", held for the life of the process), so two copies that
// start at the same moment never share a number, and the choice works where
// the titles of other programs' windows cannot be read.
#include "core/platform/windowlist.h"

#include <QString>
#include <memory>
#include <optional>

class QLockFile;

inline const QString kProgramTitle = QStringLiteral("Quillon");
// Copies 0 to 8 may run at once; each has its own sections of settings.ini.
constexpr int kInstanceCount = 9;

// Index of the first title containing text, compared with a-z upper-cased
// only; -1 when none does.
int FindWindowByTitle(const QStringList& titles, const QString& text);

struct InstanceChoice {
    int number = 0;
    QString firstCaption; // shown until the first screen tick
};

// Nothing when all nine numbers are taken: the copy must then exit silently.
std::optional<InstanceChoice> ChooseInstanceTitle(const TopLevelWindowList& windows);

// The claim on one instance number, held until the object goes.
class InstanceClaim {
public:
    explicit InstanceClaim(const QString& dataFolder);
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // Takes number n (giving up an earlier claim) unless a live copy holds
    // it. Where no lock can be written at all, the claim succeeds unheld and
    // the window titles alone decide.
    bool tryClaim(int n);
    int number() const { return m_number; } // -1 before a claim

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    int m_number = -1;
};

// The title rule's choice, taking the first number it allows that can also
// be claimed; nothing when none can.
std::optional<InstanceChoice> ChooseInstance(const TopLevelWindowList& windows,
                                             InstanceClaim& claim);

// "Quillon (n)", or "Quillon (n): <log base>" while logging.
QString MainCaption(int instanceNumber, const QString& logBase);

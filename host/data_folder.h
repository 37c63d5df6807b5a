#pragma once
// Opening the shop's data folder and its preference file at start-up. When
// either cannot be used the program says so and stops; it never renames,
// truncates or overwrites the file, which may hold a shop's unsynced sales.

#include <QString>
#include <memory>
#include <optional>

namespace korvanta::platform {
class PreferenceBacking;
}

namespace korvanta {

struct DataFolderProblem {
    QString folder;
    QString english;  // for stderr
    QString thai;     // for the message window
};

struct OpenedDataFolder {
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::optional<DataFolderProblem> problem;
};

OpenedDataFolder openDataFolder();

}  // namespace korvanta

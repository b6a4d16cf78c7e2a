#pragma once

// What a project needs of its registry of recorded data sets, whose files lie
// in the "Data" folder of the project folder. Created through
// ProjectComponentFactory with the project as Qt parent; it reads the
// project's folder (Project::projectDir) and data nodes (Project::dataNodes).
class IProjectDataStore {
public:
    virtual ~IProjectDataStore() = default;
    // Saves every data set, and every analysis configuration, that changed;
    // false when one of them could not be written.
    virtual bool saveAllData() = 0;
    // Loads the data sets the project's data nodes name; files that are
    // missing or fail to load are logged and skipped.
    virtual void loadAllData(bool reload) = 0;
};

// Opens a workspace as a second instance of the program would, prints
// "opened" (or "refused: <reason>") and keeps it open until its standard
// input ends: the other program of the tests of one workspace in two
// instances.
#include "project/ProjectManager.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    ProjectManager* projects = ProjectManager::instance();
    if (!projects->openWorkspace(QString::fromLocal8Bit(argv[1]))) {
        std::printf("refused: %s\n", projects->lastError().toUtf8().constData());
        std::fflush(stdout);
        return 1;
    }
    std::printf("opened\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    delete projects;
    return 0;
}

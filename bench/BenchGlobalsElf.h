#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTextStream>

// Writes and compiles (gcc, -g) a firmware-like C file of `globals` globals:
// structures, arrays and scalars of every width. Returns whether the ELF
// file at `elfPath` (in `dir`) was built.
inline bool generateGlobalsElf(const QString& dir, int globals, QString& elfPath)
{
    const QString source = QDir(dir).filePath("globals.c");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    out << "#include <stdint.h>\n"
           "typedef struct { float kp, ki, kd; int32_t limit[4]; } Pid_t;\n"
           "typedef struct { Pid_t pid[2]; uint16_t state; int16_t adc[8]; } Axis_t;\n";
    const char* const kinds[] = {"Axis_t", "Pid_t", "float", "int16_t", "uint32_t", "double", "int8_t", "uint64_t"};
    for (int i = 0; i < globals; ++i) {
        const char* area = (i % 3 == 0) ? "motor" : (i % 3 == 1) ? "ctrl" : "diag";
        out << kinds[i % 8] << " " << area << "_signal" << i << ((i % 11 == 0) ? "[4]" : "") << ";\n";
    }
    out << "int main(void) { return 0; }\n";
    file.close();
    elfPath = QDir(dir).filePath("globals.elf");
    QProcess gcc;
    gcc.start("gcc", {"-g", "-O0", "-no-pie", source, "-o", elfPath});
    return gcc.waitForFinished(600000) && gcc.exitCode() == 0;
}

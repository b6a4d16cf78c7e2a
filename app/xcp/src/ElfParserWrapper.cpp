/*
 * Owns one parse context of the ELF library and replaces it with each parseFile(). A failed parse
 * leaves no context, only the error code. The pointer from getDwarfInfo() leads into the context,
 * so it ends with the next parseFile(), release() or the wrapper itself.
 */
#include "xcp/ElfParserWrapper.h"

#include "elfreader/elfreader.h"
#include "foundation/Logger.h"

#include <QFile>
#include <QFileInfo>

ElfParserWrapper::ElfParserWrapper(QObject* parent) : QObject(parent) {}

ElfParserWrapper::~ElfParserWrapper() { release(); }

void ElfParserWrapper::release()
{
    // The null check and the reset below make repeated calls harmless.
    if (!m_context) return;
    uint32_t error = 0;
    elf_parse_free_ex(m_context, &error);
    m_context = nullptr;
}

bool ElfParserWrapper::parseFile(const QString& elfPath)
{
    release();
    m_context = elf_parse_create_context();
    if (!m_context) {
        m_lastErrorCode = ELF_PARSE_ERR_MEMORY;
        return false;
    }
    // The library's own log file goes beside the program's log, never into
    // whatever folder the program was started from.
    const QString logFolder = QFileInfo(Logger::instance()->logFilePath()).absolutePath();
    elf_parse_set_log_dir(QFile::encodeName(logFolder).constData());
    uint32_t error = 0;
    if (elf_parse_file_ex(QFile::encodeName(elfPath).constData(), m_context, &error) == 1) {
        m_lastErrorCode = 0;
        return true;
    }
    // The code is kept before the half-filled context is freed.
    m_lastErrorCode = error;
    release();
    return false;
}

_TDwarfInfo* ElfParserWrapper::getDwarfInfo() const { return m_context ? &m_context->dwarfInfo : nullptr; }

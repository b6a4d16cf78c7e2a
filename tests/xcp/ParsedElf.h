#pragma once

#include "elfreader/elfreader.h"

#include <QFile>
#include <QString>

// One ELF file parsed through elfreader (and the symbol dump tool), freed
// with the object.
class ParsedElf {
public:
    explicit ParsedElf(const QString& path) : m_path(path)
    {
        m_context = elf_parse_create_context();
        uint32_t error = 0;
        m_ok = m_context && elf_parse_file_ex(QFile::encodeName(path).constData(), m_context, &error) == 1;
        m_error = error;
    }
    ~ParsedElf()
    {
        uint32_t error = 0;
        if (m_context) elf_parse_free_ex(m_context, &error);
    }
    ParsedElf(const ParsedElf&) = delete;
    ParsedElf& operator=(const ParsedElf&) = delete;

    bool ok() const { return m_ok; }
    uint32_t error() const { return m_error; }
    const QString& path() const { return m_path; }
    _TDwarfInfo* info() { return m_ok ? &m_context->dwarfInfo : nullptr; }

    _TVarNode* global(const char* name)
    {
        for (_TVarNode* node = m_ok ? m_context->dwarfInfo.pVarList : nullptr; node; node = node->next) {
            if (node->name && QByteArray(node->name) == name) return node;
        }
        return nullptr;
    }

private:
    QString m_path;
    _TElfParseContext* m_context = nullptr;
    bool m_ok = false;
    uint32_t m_error = 0;
};

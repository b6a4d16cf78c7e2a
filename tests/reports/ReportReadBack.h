#pragma once

// Reading reports back as their readers see them: html5lib (strict for the
// reports' own HTML) and pandoc for Markdown, run by Debian's Python.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace reporttest {

inline int runPython(const QString& script, const QStringList& args, QString* out)
{
    QProcess p;
    p.start("/usr/bin/python3", QStringList{"-c", script} + args);
    p.waitForFinished(60000);
    *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// For each report given: "== <file name>", then every table (one line per
// row, cells joined by '|', "--" after each table), then each picture:
// "png W H" when embedded, "link NAME W H" for a file beside the report
// ("link NAME" when there is none).
inline const char* readReportsScript()
{
    return R"PY(
import sys, os, subprocess, base64, struct, urllib.parse, html5lib
def size(png):
    assert png[:8] == b'\x89PNG\r\n\x1a\n'
    return '%d %d' % struct.unpack('>II', png[16:24])
for path in sys.argv[1:]:
    print('== ' + os.path.basename(path))
    raw = open(path, 'rb').read()
    assert b'\r' not in raw, 'CR in report'
    markdown = path.endswith('.md')
    text = raw.decode('utf-8')
    if markdown:
        text = subprocess.run(['pandoc', '-f', 'gfm', '-t', 'html', '--standalone', '--metadata', 'title=t'],
                              input=raw, capture_output=True, check=True).stdout.decode('utf-8')
    # Strict for the reports' own HTML; pandoc's page carries the Markdown's texts as they are.
    doc = html5lib.HTMLParser(strict=not markdown, namespaceHTMLElements=False).parse(text)
    for table in doc.iter('table'):
        for tr in table.iter('tr'):
            print('|'.join(''.join(c.itertext()).strip() for c in tr if c.tag in ('td', 'th')))
        print('--')
    for img in doc.iter('img'):
        src = img.get('src')
        if src.startswith('data:'):
            assert src.startswith('data:image/png;base64,')
            print('png ' + size(base64.b64decode(src.split(',', 1)[1], validate=True)))
            continue
        name = urllib.parse.unquote(src)
        file = os.path.join(os.path.dirname(path), name)
        print(('link %s %s' % (name, size(open(file, 'rb').read()))) if os.path.exists(file) else 'link ' + name)
)PY";
}

} // namespace reporttest

/*
 * Turns the command-line arguments, without the program name, into a TServiceOptions in one pass;
 * unknown arguments are skipped silently.
 */
#include "servicecore/ServiceOptions.h"

TServiceOptions parseServiceOptions(const QStringList& arguments)
{
    TServiceOptions options;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // An option that needs a value but stands last matches no branch and is ignored.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--port-file") && hasValue) {
            options.portFile = arguments.at(++i);
        } else if (argument == QLatin1String("--port") && hasValue) {
            bool ok = false;
            const int port = arguments.at(++i).toInt(&ok, 10);
            // Text that is not a decimal int gives 0, which start-up treats as a dynamic port.
            options.port = ok ? port : 0;
        } else if (argument == QLatin1String("--data-root") && hasValue) {
            options.dataRoots.append(arguments.at(++i));
        } else if (argument == QLatin1String("--verbose")) {
            options.verbose = true;
        }
    }
    return options;
}

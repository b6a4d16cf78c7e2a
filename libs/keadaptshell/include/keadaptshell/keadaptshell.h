/*
 * keadaptshell: the KeAdapt plug-in shell that the programs load. It
 * exports the KeAdapt interface (keadapt/keadapt.h) and decides from the
 * configuration text of KeAdaptCreate where the algorithm runs:
 * - "deployMode" "local" (the default): it loads the algorithm library
 *   KEADAPT_ALGO_FILE_NAME from its own folder (never from a search path)
 *   and forwards every call to it;
 * - "deployMode" "cloud": not implemented; every operation answers
 *   KEADAPT_ERR_CLOUD. "cloudEndpoint" is kept (up to 255 characters).
 * A creation that fails for any reason but memory still hands out an
 * instance whose last error tells why.
 */
#ifndef KEADAPTSHELL_H
#define KEADAPTSHELL_H

#include "keadapt/keadapt.h"

#if defined(_WIN32)
#  define KEADAPT_ALGO_FILE_NAME "keadaptalgo.dll"
#else
#  define KEADAPT_ALGO_FILE_NAME "libkeadaptalgo.so"
#endif

#define KEADAPT_SHELL_LIB_INFO "{\"name\":\"KeAdapt-Shell\",\"version\":\"1.0.0-shell\",\"apiVersion\":1,\"author\":\"Rudna-Shell\"}"

/* Characters of the cloud endpoint that are kept. */
#define KEADAPT_ENDPOINT_MAX 255

#endif /* KEADAPTSHELL_H */

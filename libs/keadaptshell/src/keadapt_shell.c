/* The KeAdapt shell: deploy mode from the configuration text, the local
 * algorithm library loaded beside the shell, every call forwarded. */
#include "keadaptshell/keadaptshell.h"

#include "keadapt/keadapt_text.h"
#include "module_loader.h"

#include <stdlib.h>
#include <string.h>

/* Decides at creation whether an instance runs locally or in cloud mode, and forwards calls to a
   library loaded at run time. KeAdaptCreate reads the mode and, for local, attach_algorithm loads
   the library, resolves its functions, checks them and creates the inner instance. Each forwarding
   call first passes forward_refusal, and only KEADAPT_OK lets it use the function table. Errors
   live in two places, the shell's own lastError and the algorithm's instance, and
   KeAdaptGetLastError chooses between them. */
typedef enum {
    DEPLOY_LOCAL = 0,
    DEPLOY_CLOUD = 1
} DeployMode;

/* The algorithm's functions, resolved by name. */
typedef struct {
    KeAdaptGetLibInfoFn getLibInfo;
    KeAdaptGetApiVersionFn getApiVersion;
    KeAdaptCreateFn create;
    KeAdaptDestroyFn destroy;
    KeAdaptResetFn reset;
    KeAdaptUpdateConfigFn updateConfig;
    KeAdaptGetOutputSchemaFn getOutputSchema;
    KeAdaptFreeSchemaFn freeSchema;
    KeAdaptProcessBatchFn processBatch;
    KeAdaptGetLastErrorFn getLastError;
} AlgoFunctions;

/* One handle of the host. It owns algo, which must be destroyed through fn.destroy and not freed
   directly. algo stays null in cloud mode and after any failed attach, and that is what later
   calls test. */
typedef struct {
    int32_t deployMode;
    void* library;
    KeAdaptHandle algo;
    AlgoFunctions fn;
    char cloudEndpoint[KEADAPT_ENDPOINT_MAX + 1];
    char lastError[KEADAPT_ERROR_TEXT_SIZE];
} Shell;

const char* KeAdaptGetLibInfo(void) { return KEADAPT_SHELL_LIB_INFO; }

int32_t KeAdaptGetApiVersion(void) { return KEADAPT_API_VERSION; }

/* Fills the table without judging it: attach_algorithm checks the entries it requires, and the
   remaining ones are tested before they are called. */
static void resolve(Shell* s)
{
    void* lib = s->library;
    s->fn.getLibInfo = (KeAdaptGetLibInfoFn)module_symbol(lib, "KeAdaptGetLibInfo");
    s->fn.getApiVersion = (KeAdaptGetApiVersionFn)module_symbol(lib, "KeAdaptGetApiVersion");
    s->fn.create = (KeAdaptCreateFn)module_symbol(lib, "KeAdaptCreate");
    s->fn.destroy = (KeAdaptDestroyFn)module_symbol(lib, "KeAdaptDestroy");
    s->fn.reset = (KeAdaptResetFn)module_symbol(lib, "KeAdaptReset");
    s->fn.updateConfig = (KeAdaptUpdateConfigFn)module_symbol(lib, "KeAdaptUpdateConfig");
    s->fn.getOutputSchema = (KeAdaptGetOutputSchemaFn)module_symbol(lib, "KeAdaptGetOutputSchema");
    s->fn.freeSchema = (KeAdaptFreeSchemaFn)module_symbol(lib, "KeAdaptFreeSchema");
    s->fn.processBatch = (KeAdaptProcessBatchFn)module_symbol(lib, "KeAdaptProcessBatch");
    s->fn.getLastError = (KeAdaptGetLastErrorFn)module_symbol(lib, "KeAdaptGetLastError");
}

/* For a library rejected before any instance was created from it. The table is cleared as well,
   because its pointers lead into code that may no longer be mapped. */
static void release_library(Shell* s)
{
    module_unload(s->library);
    s->library = NULL;
    memset(&s->fn, 0, sizeof s->fn);
}

/* Loads and checks the algorithm library and creates its instance; every
 * failure is left in the last error. */
static void attach_algorithm(Shell* s, const char* configJson)
{
    char reason[KEADAPT_ERROR_TEXT_SIZE];
    s->library = module_load_beside_self(KEADAPT_ALGO_FILE_NAME, reason, sizeof reason);
    if (!s->library) {
        keadapt_set_error(s->lastError, KEADAPT_ERR_NOT_READY, "failed to load %s (%s)", KEADAPT_ALGO_FILE_NAME,
                          reason);
        return;
    }
    resolve(s);
    /* Only these four are required. A library without KeAdaptReset or KeAdaptUpdateConfig still
       attaches, and those calls then answer KEADAPT_ERR_NOT_READY. */
    if (!s->fn.create || !s->fn.destroy || !s->fn.processBatch || !s->fn.getOutputSchema) {
        keadapt_set_error(s->lastError, KEADAPT_ERR_ALGO_UNUSABLE, "%s missing required exports",
                          KEADAPT_ALGO_FILE_NAME);
        release_library(s);
        return;
    }
    /* A library that does not export its version is accepted without this check. The comparison
       comes before create, so no instance of a mismatched interface ever exists. */
    if (s->fn.getApiVersion) {
        const int32_t version = s->fn.getApiVersion();
        if (version != KEADAPT_API_VERSION) {
            keadapt_set_error(s->lastError, KEADAPT_ERR_ALGO_UNUSABLE,
                              "keadaptalgo API version mismatch: algo=%d, shell=%d", (int)version,
                              KEADAPT_API_VERSION);
            release_library(s);
            return;
        }
    }
    /* From here on the library stays loaded for the life of the process:
     * instances of the host may still hold its schema texts. */
    s->algo = s->fn.create(configJson);
    /* The library and its table stay in place here; the null algo alone makes later calls refuse. */
    if (!s->algo) keadapt_set_error(s->lastError, KEADAPT_ERR_NOT_READY, "algo KeAdaptCreate returned NULL");
}

KeAdaptHandle KeAdaptCreate(const char* configJson)
{
    Shell* s = (Shell*)calloc(1, sizeof(Shell));
    /* The only case in which the host gets no handle; all later failures are told through the last
       error. */
    if (!s) return NULL;
    s->deployMode = DEPLOY_LOCAL;
    if (configJson && *configJson) {
        /* Only the exact text "cloud" changes the mode. "Cloud", an unknown word or an absent
           member stays local. */
        if (keadapt_string_is(configJson, "deployMode", "cloud")) s->deployMode = DEPLOY_CLOUD;
        /* Read in either mode. The result is ignored because an absent member leaves the endpoint
           empty, as calloc made it. */
        keadapt_read_string(configJson, "cloudEndpoint", s->cloudEndpoint, sizeof s->cloudEndpoint);
    }
    /* Returns before attach_algorithm, so a cloud instance neither loads the library nor has an
       algo. */
    if (s->deployMode == DEPLOY_CLOUD) {
        keadapt_set_error(s->lastError, KEADAPT_ERR_CLOUD, "cloud mode not implemented in this build");
        return s;
    }
    attach_algorithm(s, configJson);
    return s;
}

void KeAdaptDestroy(KeAdaptHandle handle)
{
    Shell* s = (Shell*)handle;
    if (!s) return;
    /* The inner instance goes first, while the table that holds its destroy function still exists.
       The library is not unloaded here. */
    if (s->deployMode == DEPLOY_LOCAL && s->algo && s->fn.destroy) s->fn.destroy(s->algo);
    free(s);
}

/* The one chain of refusals of every forwarding call, in this order: no
 * handle, cloud mode (before the arguments are looked at), missing
 * arguments, no algorithm or one without the entry point. KEADAPT_OK when
 * the call may go through. */
static int32_t forward_refusal(Shell* s, int argumentsGiven, int entryPresent)
{
    if (!s) return KEADAPT_ERR_INVALID_ARG;
    /* Tested before algo, which is null in cloud mode too; the other order would report
       KEADAPT_ERR_NOT_READY instead. */
    if (s->deployMode == DEPLOY_CLOUD) {
        keadapt_set_error(s->lastError, KEADAPT_ERR_CLOUD, "cloud mode not implemented");
        return KEADAPT_ERR_CLOUD;
    }
    /* Leaves the last error as it was: the caller gets the code, but no new text. */
    if (!argumentsGiven) return KEADAPT_ERR_INVALID_ARG;
    if (!s->algo || !entryPresent) {
        keadapt_set_error(s->lastError, KEADAPT_ERR_NOT_READY, "algo handle not ready");
        return KEADAPT_ERR_NOT_READY;
    }
    return KEADAPT_OK;
}

int32_t KeAdaptReset(KeAdaptHandle handle)
{
    Shell* s = (Shell*)handle;
    /* The s && guard is needed because the arguments are evaluated before forward_refusal can test
       the handle. The same holds for the other forwarding calls. */
    const int32_t refused = forward_refusal(s, 1, s && s->fn.reset);
    return refused != KEADAPT_OK ? refused : s->fn.reset(s->algo);
}

int32_t KeAdaptUpdateConfig(KeAdaptHandle handle, const char* configJson)
{
    Shell* s = (Shell*)handle;
    const int32_t refused = forward_refusal(s, configJson != NULL, s && s->fn.updateConfig);
    /* The algorithm gets the text unparsed, and the shell does not read it: a new "deployMode" or
       "cloudEndpoint" here has no effect on this instance. */
    return refused != KEADAPT_OK ? refused : s->fn.updateConfig(s->algo, configJson);
}

int32_t KeAdaptGetOutputSchema(KeAdaptHandle handle, const TKeAdaptOutputFieldMeta** fields, int32_t* count)
{
    Shell* s = (Shell*)handle;
    const int32_t refused = forward_refusal(s, fields && count, s && s->fn.getOutputSchema);
    /* The fields pointer comes straight from the algorithm and points into its library, so it
       relies on that library staying loaded. */
    return refused != KEADAPT_OK ? refused : s->fn.getOutputSchema(s->algo, fields, count);
}

/* The algorithm's schema is static storage: nothing to give back. */
void KeAdaptFreeSchema(const TKeAdaptOutputFieldMeta* fields) { (void)fields; }

int32_t KeAdaptProcessBatch(KeAdaptHandle handle, const TKeAdaptInputBatch* batch, TKeAdaptOutputPoint* output)
{
    Shell* s = (Shell*)handle;
    const int32_t refused = forward_refusal(s, batch && output, s && s->fn.processBatch);
    /* Passes the caller's structs through uncopied. A refusal by the algorithm is recorded in the
       algorithm's instance, not in the shell's lastError. */
    return refused != KEADAPT_OK ? refused : s->fn.processBatch(s->algo, batch, output);
}

int32_t KeAdaptGetLastError(KeAdaptHandle handle, char* buffer, uint32_t length, int32_t* written)
{
    if (!buffer || length == 0) {
        if (written) *written = 0;
        return KEADAPT_ERR_INVALID_ARG;
    }
    /* Emptied before the algorithm is asked, so that a first character other than the terminator
       shows that it supplied a text. */
    buffer[0] = '\0';
    Shell* s = (Shell*)handle;
    if (!s) {
        if (written) *written = 0;
        return KEADAPT_OK;
    }
    /* The algorithm's text takes precedence over the shell's. If it has none, or there is no
       algorithm, the shell's own text is copied below, such as the reason for a failed load. */
    if (s->deployMode == DEPLOY_LOCAL && s->algo && s->fn.getLastError) {
        const int32_t rc = s->fn.getLastError(s->algo, buffer, length, written);
        if (buffer[0] != '\0') return rc;
    }
    /* Also replaces the *written of an empty answer from the algorithm. With no error at all it
       copies an empty text and sets *written to 1, for the terminator. */
    keadapt_copy_text(s->lastError, buffer, length, written);
    return KEADAPT_OK;
}

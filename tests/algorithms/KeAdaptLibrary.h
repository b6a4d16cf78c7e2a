/*
 * Loads a shared object at run time and binds its entry points to public function pointers, so
 * that several libraries with the same interface can be used side by side. The constructor does
 * all the binding; a failed load leaves the pointers null and a text in error(), while a missing
 * symbol leaves just its own pointer null. Callers therefore check complete() before the first
 * call. The pointers are valid as long as the object lives.
 */
#pragma once

#include "keadapt/keadapt.h"

#include <QString>

#include <dlfcn.h>

// One KeAdapt library (the shell, the algorithm or a copy) loaded by
// absolute path with its ten functions, as a host binds it.
class KeAdaptLibrary {
public:
    explicit KeAdaptLibrary(const QString& path)
    {
        // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps
        // the equal names of several loaded copies apart.
        m_handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            // Read at once, since dlerror() reports the latest failure and clears it.
            m_error = QString::fromLocal8Bit(dlerror());
            return;
        }
        getLibInfo = resolve<KeAdaptGetLibInfoFn>("KeAdaptGetLibInfo");
        getApiVersion = resolve<KeAdaptGetApiVersionFn>("KeAdaptGetApiVersion");
        create = resolve<KeAdaptCreateFn>("KeAdaptCreate");
        destroy = resolve<KeAdaptDestroyFn>("KeAdaptDestroy");
        reset = resolve<KeAdaptResetFn>("KeAdaptReset");
        updateConfig = resolve<KeAdaptUpdateConfigFn>("KeAdaptUpdateConfig");
        getOutputSchema = resolve<KeAdaptGetOutputSchemaFn>("KeAdaptGetOutputSchema");
        freeSchema = resolve<KeAdaptFreeSchemaFn>("KeAdaptFreeSchema");
        processBatch = resolve<KeAdaptProcessBatchFn>("KeAdaptProcessBatch");
        getLastError = resolve<KeAdaptGetLastErrorFn>("KeAdaptGetLastError");
    }
    ~KeAdaptLibrary()
    {
        // Whatever create returned must be destroyed before this, as the code behind the pointers
        // may be unmapped.
        if (m_handle) dlclose(m_handle);
    }
    // A copy would close the same handle a second time.
    KeAdaptLibrary(const KeAdaptLibrary&) = delete;
    KeAdaptLibrary& operator=(const KeAdaptLibrary&) = delete;

    bool complete() const
    {
        return getLibInfo && getApiVersion && create && destroy && reset && updateConfig && getOutputSchema &&
               freeSchema && processBatch && getLastError;
    }
    QString error() const { return m_error; }

    // Needs getLastError to be bound; the text is read as null-terminated UTF-8.
    QString lastError(KeAdaptHandle h) const
    {
        char text[KEADAPT_ERROR_TEXT_SIZE];
        getLastError(h, text, sizeof text, nullptr);
        return QString::fromUtf8(text);
    }

    KeAdaptGetLibInfoFn getLibInfo = nullptr;
    KeAdaptGetApiVersionFn getApiVersion = nullptr;
    KeAdaptCreateFn create = nullptr;
    KeAdaptDestroyFn destroy = nullptr;
    KeAdaptResetFn reset = nullptr;
    KeAdaptUpdateConfigFn updateConfig = nullptr;
    KeAdaptGetOutputSchemaFn getOutputSchema = nullptr;
    KeAdaptFreeSchemaFn freeSchema = nullptr;
    KeAdaptProcessBatchFn processBatch = nullptr;
    KeAdaptGetLastErrorFn getLastError = nullptr;

private:
    template <typename F>
    F resolve(const char* name)
    {
        return reinterpret_cast<F>(dlsym(m_handle, name));
    }

    void* m_handle = nullptr;
    QString m_error;
};

// Whether the object at path is loaded in this process (without loading it).
inline bool isLoaded(const QString& path)
{
    // With RTLD_NOLOAD a handle comes back only for an object already resident, but it still adds
    // a reference, which the dlclose() below gives back.
    void* h = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

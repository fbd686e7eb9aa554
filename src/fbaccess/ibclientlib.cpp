/*
 * Tells what the process can learn about its Firebird client: the library's file, its version and
 * whether local paths open in-process. The file is found through the dynamic loader, from the
 * address of a library function; the version comes from the file name, with the client's own
 * interface as fallback. The last question follows the configured provider list in order and tries
 * to load the engines it meets. The functions share no state of their own.
 */
#include "fbaccess/ibclientlib.h"

#include "base/qelfileutils.h"

#include <QByteArray>
#include <QFileInfo>
#include <QRegularExpression>
#include <dlfcn.h>
#include <firebird/Interface.h>
#include <ibase.h>

namespace {

bool ProviderLoads(Firebird::IMaster* master, Firebird::IFirebirdConf* conf, const QString& name) {
    Firebird::IStatus* rawStatus = master->getStatus();
    Firebird::CheckStatusWrapper status(rawStatus);
    Firebird::IPluginManager* plugins = master->getPluginManager();
    const QByteArray pluginName = name.toUtf8();
    Firebird::IPluginSet* set = plugins->getPlugins(
        &status, Firebird::IPluginManager::TYPE_PROVIDER, pluginName.constData(), conf);
    bool loads = false;
    if (set && !(status.getState() & Firebird::IStatus::STATE_ERRORS)) {
        // Having a plugin set is not enough: the answer is yes when a plugin is really obtained
        // from it.
        Firebird::IPluginBase* plugin = set->getPlugin(&status);
        if (plugin) {
            loads = true;
            plugins->releasePlugin(plugin);
        }
    }
    if (set)
        set->release();
    rawStatus->dispose();
    return loads;
}

} // namespace

QString IBClientLibraryFile() {
    QString file;
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&isc_attach_database), &where) && where.dli_fname) {
        // RTLD_NOLOAD yields a handle for a module already in memory and loads nothing; the
        // dlclose below gives back that extra reference.
        if (void* module = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
            file = GetModuleFileNameStr(module);
            dlclose(module);
        }
    }
    return file;
}

QString IBClientLibraryVersion(const QString& file) {
    const QString real = QFileInfo(file).canonicalFilePath();
    const int so = real.lastIndexOf(QLatin1String(".so."));
    if (so >= 0 && so + 4 < real.size())
        return real.mid(so + 4);
    // Major in the high byte, minor in the low one: 0x0300 gives "3.0".
    const unsigned version =
        Firebird::fb_get_master_interface()->getUtilInterface()->getClientVersion();
    return QString::number(version >> 8) + QLatin1Char('.') + QString::number(version & 0xFF);
}

bool IBEngineServesLocalPaths() {
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::IFirebirdConf* conf = master->getConfigManager()->getFirebirdConf();
    const QString providers = QString::fromUtf8(conf->asString(conf->getKey("Providers")));
    bool embedded = false;
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    // Order decides: "Remote,Engine12,Loopback" tries the engine, "Remote,Loopback,Engine12" stops
    // before it. An engine that fails to load does not end the search.
    for (const QString& provider : providers.split(separators, Qt::SkipEmptyParts)) {
        if (provider.compare(QLatin1String("Loopback"), Qt::CaseInsensitive) == 0)
            break;
        if (provider.startsWith(QLatin1String("Engine"), Qt::CaseInsensitive) &&
            ProviderLoads(master, conf, provider)) {
            embedded = true;
            break;
        }
    }
    conf->release();
    return embedded;
}

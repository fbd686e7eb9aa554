// libFuzzer target: menu command texts. A text the reader takes must read back as the same
// command from both written forms (GetTexto, GetTextoConPrefijo); a difference aborts. Shortcut
// texts are read and written back too. Errors raised on bad texts are answers.
#include "framework_ui/menus/qelappmenus.h"
#include "platform/rtl/exceptions.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString Campos(const TQelComando& c) {
    return QStringList{QString::number(c.FormTipo()),
                       c.App(),
                       c.Form(),
                       c.Comp(),
                       c.NombreTabla(),
                       c.Sql(),
                       c.SoloLectura() ? QStringLiteral("S") : QStringLiteral("N"),
                       c.MostrarTodo() ? QStringLiteral("S") : QStringLiteral("N"),
                       c.Parametros().join(QStringLiteral("\u00b6"))}
        .join(QStringLiteral(" | "));
}

[[noreturn]] void Differs(const QString& texto, const QString& escrito, const QString& antes,
                          const QString& despues) {
    std::fprintf(stderr,
                 "command text does not read back\n  read:    %s\n  written: %s\n"
                 "  fields:  %s\n  back:    %s\n",
                 texto.toUtf8().constData(), escrito.toUtf8().constData(),
                 antes.toUtf8().constData(), despues.toUtf8().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString texto = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const int atajo = TextToShortCut(texto);
        atajo != 0 && TextToShortCut(ShortCutToText(atajo)) != atajo)
        std::abort();
    std::unique_ptr<TQelComando> cmd;
    try {
        cmd = std::make_unique<TQelComando>(nullptr, texto);
    } catch (const std::exception&) {
        return 0; // a text the reader refuses
    }
    const QString campos = Campos(*cmd);
    for (const QString& escrito : {cmd->GetTexto(), cmd->GetTextoConPrefijo()}) {
        try {
            const TQelComando vuelta(nullptr, escrito);
            if (Campos(vuelta) != campos)
                Differs(texto, escrito, campos, Campos(vuelta));
        } catch (const std::exception& e) {
            Differs(texto, escrito, campos, QString::fromUtf8(e.what()));
        }
    }
    return 0;
}

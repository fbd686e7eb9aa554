#include "platform/ui/qelapplication.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"

#include <QIconEngine>
#include <QLibraryInfo>
#include <QPointer>
#include <QProxyStyle>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <memory>
#include <utility>

namespace {
TQelExceptionHandler& Handler() {
    static TQelExceptionHandler handler;
    return handler;
}

// An icon read from `leer` when it is first drawn or measured; copies share the one reading.
class TIconoDiferido : public QIconEngine {
public:
    explicit TIconoDiferido(std::function<QIcon()> leer)
        : estado_(std::make_shared<Estado>(Estado{std::move(leer), QIcon(), false})) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icono().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icono().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icono().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return Icono().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icono().availableSizes(mode, state);
    }
    QString iconName() override { return Icono().name(); }
    // Asked while widgets are laid out; the style's icons are never empty, and reading the
    // icon to say so would read it at once after all.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("TIconoDiferido"); }
    QIconEngine* clone() const override { return new TIconoDiferido(*this); }

private:
    struct Estado {
        std::function<QIcon()> leer;
        QIcon icono;
        bool leido;
    };
    TIconoDiferido(const TIconoDiferido&) = default;
    const QIcon& Icono() const {
        if (!estado_->leido) {
            estado_->leido = true;
            estado_->icono = std::exchange(estado_->leer, nullptr)();
        }
        return estado_->icono;
    }
    std::shared_ptr<Estado> estado_;
};

// The application's style, with the icon of the extension button of menu bars and tool bars
// (the arrow shown when their items do not fit) read when it is first drawn: the style reads it
// from image files, which makes Qt load every image format plugin, and every menu bar asks for
// it as it is built, though the arrow rarely shows.
class TEstiloPrograma : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icono, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (option || (icono != SP_ToolBarHorizontalExtensionButton &&
                       icono != SP_ToolBarVerticalExtensionButton))
            return QProxyStyle::standardIcon(icono, option, widget);
        return QIcon(new TIconoDiferido([estilo = QPointer<const TEstiloPrograma>(this), icono,
                                         w = QPointer<const QWidget>(widget)] {
            return estilo ? estilo->QProxyStyle::standardIcon(icono, nullptr, w)
                          : QApplication::style()->standardIcon(icono, nullptr, w);
        }));
    }
};
} // namespace

TQelApplication::TQelApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Over the style Qt chose (the platform's, or the one the command line names).
    setStyle(new TEstiloPrograma(style()));
}
TQelApplication::~TQelApplication() = default;

bool TQelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

void TQelApplication::HandleExceptionLater(std::exception_ptr error,
                                           std::function<void()> antes) noexcept {
    try {
        QTimer::singleShot(0, QCoreApplication::instance(), [error, antes = std::move(antes)] {
            if (antes) {
                try {
                    antes();
                } catch (...) {
                    // The message is what matters; the focus stays where it is.
                }
            }
            HandleException(error);
        });
    } catch (...) {
        HandleException(error);
    }
}

void TQelApplication::Proteger(const std::function<void()>& accion) noexcept {
    try {
        accion();
    } catch (...) {
        HandleExceptionLater(std::current_exception());
    }
}

TQelExceptionHandler TQelApplication::SetExceptionHandler(TQelExceptionHandler handler) {
    auto previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

void TQelApplication::HandleException(std::exception_ptr error) noexcept {
    try {
        if (Handler())
            Handler()(error);
        else
            MostrarError(ExceptionMessage(error));
    } catch (...) {
        // A handler that fails has nothing left to report to.
    }
}

bool TQelApplication::InstalarTraduccionesQt(const QString& idioma) {
    static QPointer<QTranslator> instalada;
    auto quitar = [] {
        if (instalada) {
            QCoreApplication::removeTranslator(instalada);
            delete instalada;
        }
    };
    if (idioma.isEmpty()) {
        quitar();
        return true;
    }
    auto* nueva = new QTranslator(QCoreApplication::instance());
    if (!nueva->load(QStringLiteral("qtbase_") + idioma,
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete nueva;
        return false;
    }
    quitar();
    QCoreApplication::installTranslator(nueva);
    instalada = nueva;
    return true;
}

/*
 * Builds a read-only window over the rows of SII_ENVIO_OPER joined with their WS_RESULTADO, and
 * exports the exchange of the current row to disk. The constructor sets the SQL and binds the
 * edits and memos of the pages to one header source, so they follow the current row by themselves.
 * The list of record errors is not a column of that row, so DoAfterScroll has MostrarMotivos query
 * it again after a move. DoAfterOpen locks the fields once they exist. The export takes its folder
 * from a function shared by all these windows, or from the system dialog when none is set.
 */
#include "taxrecords/sending/formenvioresultado.h"

#include "taxrecords/app/formutils.h"

#include "base/qelcompress.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/savefile.h"
#include "platform/ui/uiservice.h"

#include <QAction>
#include <QBoxLayout>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QVariant>

namespace {

using qel::detail::NuevaEntrada;
using qel::detail::PonerEtiquetas;

// Holds the folder chooser in a function-local static, built on first use. It starts empty, and an
// empty one tests false, which makes GuardarDatosClick fall back to the dialog.
TFormEnvioResultado::TElegirCarpeta& Elegir() {
    static TFormEnvioResultado::TElegirCarpeta elegir;
    return elegir;
}

// The left join keeps an operation that has no result row; its result columns are then null. Both
// tables bring an ID, and the result page binds the second one as ID1.
const char kSelect[] = "select *\nfrom SII_ENVIO_OPER a\nleft join WS_RESULTADO b on b.ID = "
                       "a.ID_RESULTADO";

// Without etiqueta no label is added: the exchange pages hold a single memo and their tab already
// carries the caption.
void Memo(QWidget* pagina, QLayout* layout, TDataSource* source, const char* campo,
          const QString& etiqueta = {}) {
    if (!etiqueta.isEmpty())
        layout->addWidget(new QLabel(etiqueta, pagina));
    auto* m = new TQelDBMemo(pagina);
    m->setObjectName(QStringLiteral("DBM") + QLatin1String(campo));
    m->SetDataSource(source);
    m->SetDataField(QLatin1String(campo));
    layout->addWidget(m);
}

// Lays the fields out two to a row, each as a label and an edit. The fourth field (i = 3) goes to
// row 1, with its label in column 2 and its edit in column 3.
void Edits(QWidget* pagina, QGridLayout* rejilla, TDataSource* source, const QStringList& campos) {
    int i = 0;
    for (const QString& campo : campos) {
        auto* e = new TQelDBEdit(pagina);
        e->setObjectName(QStringLiteral("DBE") + campo);
        e->SetDataSource(source);
        e->SetDataField(campo);
        // The column's caption comes from the dictionary once the dataset opens.
        auto* etiqueta = new QLabel(campo, pagina);
        etiqueta->setObjectName(QStringLiteral("LBL") + campo);
        rejilla->addWidget(etiqueta, i / 2, (i % 2) * 2);
        rejilla->addWidget(e, i / 2, (i % 2) * 2 + 1);
        ++i;
    }
}

} // namespace

TFormEnvioResultado::TFormEnvioResultado(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormEnvioResultado"));
    SetTitulo(QStringLiteral("Resultado envío"));
    TQelIBDataSet* cab = Cab();
    cab->SetSelectSQL(QString::fromLatin1(kSelect));
    // The refresh repeats the same select so that its columns match, and narrows it to one row by
    // the three-part key.
    cab->SetRefreshSQL(QString::fromLatin1(kSelect) +
                       QStringLiteral("\nwhere a.ID = :ID AND a.COD_LIBRO = :COD_LIBRO AND "
                                      "a.NRO_LINEA = :NRO_LINEA"));

    auto pagina = [this](const char* nombre, const QString& texto) {
        auto* p = new QWidget(PCCab());
        p->setObjectName(QLatin1String(nombre));
        PCCab()->addTab(p, texto);
        return p;
    };
    // Page 0 must already exist and have no layout yet, since Qt does not accept a second layout
    // on the same widget.
    QWidget* general = PCCab()->widget(0);
    auto* lg = new QVBoxLayout(general);
    auto* rg = new QGridLayout;
    lg->addLayout(rg);
    Edits(general, rg, DSCab(),
          {"ID", "COD_LIBRO", "NRO_LINEA", "NRO_PAGINA", "ENVIO_FECHA", "ENVIO_ESTADO",
           "ENVIO_CODIGO", "ENVIO_IDENT"});
    Memo(general, lg, DSCab(), "ENVIO_MENSAJE", QStringLiteral("Envío mensaje"));
    // An operation refused record by record has no message of its own: the records' reasons
    // are shown beside its state, where the user looks.
    lg->addWidget(new QLabel(QStringLiteral("Registros con error"), general));
    // A plain edit, not a data-bound one, because its text is put together from several SII_ENVIO
    // rows.
    motivos_ = new QPlainTextEdit(general);
    motivos_->setObjectName(QStringLiteral("MemoMotivoRegistros"));
    motivos_->setReadOnly(true);
    lg->addWidget(motivos_);

    QWidget* res = pagina("TSResultado", QStringLiteral("Resultado comunicación"));
    auto* lr = new QVBoxLayout(res);
    auto* rr = new QGridLayout;
    lr->addLayout(rr);
    Edits(res, rr, DSCab(),
          {"ID1", "COD_WS", "COD_OP", "TIPO", "RES_NUM", "USUARIO_CREA", "FECHA_CREA"});
    Memo(res, lr, DSCab(), "RES_MENSAJE", QStringLiteral("Res. mensaje"));
    const std::pair<const char*, const char*> memos[] = {{"DATOS_ENVIO", "Datos enviados"},
                                                         {"DATOS_RECEP", "Datos recibidos"},
                                                         {"COM_ENVIO", "Comunicación enviada"},
                                                         {"COM_RECEP", "Comunicación recibida"}};
    for (const auto& [campo, texto] : memos) {
        // The joined name is a temporary that lives until the call ends; pagina copies it into the
        // object name before that.
        QWidget* p = pagina((QByteArray("TS") + campo).constData(), QString::fromUtf8(texto));
        auto* l = new QVBoxLayout(p);
        Memo(p, l, DSCab(), campo);
    }
    if (auto* registro = findChild<QMenu*>(QStringLiteral("Registro1")))
        NuevaEntrada(this, registro, "GuardarDatos", QStringLiteral("GuardarDatos"));
    AsignarHandler(QStringLiteral("GuardarDatos"), [this] { GuardarDatosClick(); });
    // The exchanges are the record of what was sent: the window neither adds nor deletes.
    for (const char* item : {"Nuevo1", "Nuevohijo1", "Borrar2"})
        if (QAction* a = Item(QLatin1String(item))) {
            // Disabled as well as hidden, so that a shortcut cannot trigger the action either.
            a->setVisible(false);
            a->setEnabled(false);
        }
    // The pages fill the window: there are no line lists.
    if (auto* layout = qobject_cast<QBoxLayout*>(PanelCenter()->layout()))
        layout->setStretchFactor(PanelCab(), 1);
}

TFormEnvioResultado::~TFormEnvioResultado() = default;

// Replaces the chooser for all windows of this class, open ones included. Passing an empty
// function brings the dialog back.
void TFormEnvioResultado::SetElegirCarpeta(TElegirCarpeta elegir) {
    Elegir() = std::move(elegir);
}

void TFormEnvioResultado::DoAfterOpen(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterOpen(dataSet);
    if (dataSet != Cab())
        return;
    // The columns of the select are known only after opening, so the lock is set here and not in
    // the constructor.
    for (int i = 0; i < dataSet->FieldCount(); ++i)
        dataSet->Fields()[i]->SetReadOnly(true);
    PonerEtiquetas(this, dataSet);
}

void TFormEnvioResultado::DoAfterScroll(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterScroll(dataSet);
    if (dataSet == Cab())
        MostrarMotivos();
}

// Rebuilds the list from nothing. With no database, or a closed or empty header, lineas stays
// empty and the final setPlainText clears the reasons of the previous row.
void TFormEnvioResultado::MostrarMotivos() {
    QStringList lineas;
    TQelDB* db = GetDM() ? GetDM()->IBDBProd() : nullptr;
    if (db && Cab()->Active() && !Cab()->IsEmpty()) {
        // One line per record that the service refused or flagged: its document, the service's
        // code and text ("V-0002: 1100 Valor o tipo incorrecto del campo: NumSerieFactura.").
        TIBTransaction* t = IBT();
        TQelQueryLease lease(*db, t);
        TIBQuery* q = lease.Query();
        // DOC is the first document number that is not null, else COD_TERCERO and ANO; the text
        // falls back from the service's description to the state's, then to the bare state code.
        // The left join keeps a record whose state is not in SII_ESTADO_REG, which is then listed
        // if it has an error code.
        q->SetSQLText(QStringLiteral(
            "select trim(coalesce(e.NRO_FAC_VTA, e.NRO_FAC_COM, e.COD_TERCERO || ' ' || e.ANO)) "
            "as DOC, e.RES_COD_ERROR, coalesce(e.RES_DESC_ERROR, r.DESCRIPCION, "
            "e.RES_ESTADO_REG) as TEXTO from SII_ENVIO e left join SII_ESTADO_REG r on r.CODIGO = "
            "e.RES_ESTADO_REG where e.ID = :ID and e.COD_LIBRO = :COD_LIBRO and e.NRO_LINEA_OPER "
            "= :NRO_LINEA and (r.ES_ERROR = 'S' or e.RES_COD_ERROR is not null) order by "
            "e.NRO_LINEA"));
        // The parameters bear the names of the header's key columns, so one loop fills the three.
        for (const char* c : {"ID", "COD_LIBRO", "NRO_LINEA"})
            q->ParamByName(QLatin1String(c))
                ->SetValue(Cab()->FieldByName(QLatin1String(c))->Value());
        q->Open();
        for (; !q->Eof(); q->Next()) {
            // A record can be listed for its state alone, with no code; the line then goes
            // straight from the document to the text, without a double space.
            TField* codigo = q->FieldByName(QStringLiteral("RES_COD_ERROR"));
            lineas << q->FieldByName(QStringLiteral("DOC"))->AsString() + QStringLiteral(": ") +
                          (codigo->IsNull() ? QString() : codigo->AsString() + u' ') +
                          q->FieldByName(QStringLiteral("TEXTO"))->AsString().trimmed();
        }
        q->Close();
    }
    motivos_->setPlainText(lineas.join(u'\n'));
}

// Writes up to four files from three fields of the current row. The names depend on COD_LIBRO
// alone, so another operation of the same book yields the same names, hence the question before
// replacing. Cancelling the folder or the question leaves the disk untouched.
void TFormEnvioResultado::GuardarDatosClick() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    QString carpeta =
        Elegir() ? Elegir()()
                 : QFileDialog::getExistingDirectory(this, QStringLiteral("Seleccionar carpeta"));
    if (carpeta.isEmpty())
        return;
    const QDir dir(carpeta);
    const QString base = Cab()->FieldByName(QStringLiteral("COD_LIBRO"))->AsString().trimmed();
    const QString nombres[] = {base + QStringLiteral("_out.txt"), base + QStringLiteral("_in.txt"),
                               base + QStringLiteral(".xml"), base + QStringLiteral(".xml.gz")};
    QStringList existentes;
    for (const QString& n : nombres)
        if (QFile::exists(dir.filePath(n)))
            existentes << u'"' + n + u'"';
    if (!existentes.isEmpty() &&
        !Preguntar(QStringLiteral("¿Sustituir los ficheros ") + existentes.join(u',') + u'?'))
        return;
    // Tells a null or absent field from an empty text through nulo: the first gives no file, while
    // an empty text still gives an empty one in the three uncompressed cases.
    auto bytes = [this](const char* campo, bool& nulo) {
        TField* f = Cab()->FindField(QLatin1String(campo));
        nulo = !f || f->IsNull();
        return nulo ? QByteArray() : f->AsString().toUtf8();
    };
    // Each file whole or not at all, never through a link planted in its place.
    auto escribir = [&](const QString& nombre, const QByteArray& datos) {
        SaveFileAtomic(dir.filePath(nombre), datos);
    };
    const char* campos[] = {"COM_ENVIO", "COM_RECEP", "DATOS_ENVIO"};
    for (int i = 0; i < 4; ++i) {
        const QString ruta = dir.filePath(nombres[i]);
        // The old file goes even when its field turns out null, so no content of an earlier export
        // stays beside the new files. A failed removal ends the export with an exception.
        if (QFile::exists(ruta) && !QFile::remove(ruta))
            throw Exception(QStringLiteral("No se puede borrar el fichero ") + ruta);
        bool nulo = true;
        // The names outnumber the fields by one: i = 3 takes campos[2] again, so the .xml.gz is
        // the compressed form of the same DATOS_ENVIO written to the .xml.
        const QByteArray datos = bytes(campos[i < 3 ? i : 2], nulo);
        if (nulo)
            continue;
        if (i < 3) {
            escribir(nombres[i], datos);
            continue;
        }
        // Compression runs wholly in memory, so an error throws before anything of the .gz is
        // written.
        QBuffer in, out;
        in.setData(datos);
        QString error;
        if (!CompressMemStream(in, out, clDefault, cfGzip, &error))
            throw Exception(error);
        if (!out.data().isEmpty())
            escribir(nombres[i], out.data());
    }
    MostrarMensaje(QStringLiteral("Ficheros guardados."));
}

#pragma once
// Module qeldbtreeview: TQelDBTreeView, the rows of a dataset shown as a tree and kept in step
// with it. A row's parent is named by a parent-key field (RefFieldName) or, without one, by its
// own key read as a hierarchical code whose segments NodeSeparator joins ("01|04|02" lies under
// "01|04"). Selecting a node moves the dataset; moving the dataset selects the node; a changed
// row renews its node. New nodes typed in place insert rows; a dragged node is moved with one
// statement: its parent rewritten, its line number renumbered, or the codes of its subtree
// rewritten (MoveNode).

#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

class TDataSet;
class TDataSource;
class TField;
class TQelDBGrid;
class TQelDBTVRecordLink;

// What a node knows of its row.
class TQelDBTVNodeData {
public:
    Variant Id = Variant::Null();
    Variant Padre = Variant::Null();
    QString Texto;
    QByteArray Bookmark;
    std::unique_ptr<QStringList> Hijos; // keys of the children, in row order
    bool Existe = true;                 // a row with this key exists
    bool Insertado = false;             // a tree node was made for it
    Variant ValorAzul;
    Variant ValorRojo;
};

// One value written into every row inserted from the tree.
struct TQelDBTVDefaultValue {
    QString FieldName;
    Variant Value;
};

class TQelDBTreeView : public QTreeWidget {
    Q_OBJECT
    Q_PROPERTY(QString KeyFieldName READ KeyFieldName WRITE SetKeyFieldName)
    Q_PROPERTY(QString RefFieldName READ RefFieldName WRITE SetRefFieldName)
    Q_PROPERTY(QString LabelFieldName READ LabelFieldName WRITE SetLabelFieldName)
    Q_PROPERTY(QString RedFieldNameValue READ RedFieldNameValue WRITE SetRedFieldNameValue)
    Q_PROPERTY(QString BlueFieldNameValue READ BlueFieldNameValue WRITE SetBlueFieldNameValue)
    Q_PROPERTY(QString NodeSeparator READ NodeSeparatorText WRITE SetNodeSeparatorText)
    Q_PROPERTY(bool JoinIdAndLabel READ JoinIdAndLabel WRITE SetJoinIdAndLabel)
    Q_PROPERTY(QString IdAndLabelSeparator READ IdAndLabelSeparator WRITE SetIdAndLabelSeparator)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    explicit TQelDBTreeView(QWidget* parent = nullptr);
    ~TQelDBTreeView() override;

    TDataSource* DataSource() const;
    // Also links the first TQelDBGrid of the same window on the same data source (SetGrid).
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;

    const QString& KeyFieldName() const { return keyField_; }
    void SetKeyFieldName(const QString& v);
    const QString& RefFieldName() const { return refField_; }
    void SetRefFieldName(const QString& v);
    const QString& LabelFieldName() const { return labelField_; }
    void SetLabelFieldName(const QString& v);
    const QString& RedFieldNameValue() const { return rojo_; }
    void SetRedFieldNameValue(const QString& v);
    const QString& BlueFieldNameValue() const { return azul_; }
    void SetBlueFieldNameValue(const QString& v);
    QChar NodeSeparator() const { return separador_; }
    void SetNodeSeparator(QChar c);
    QString NodeSeparatorText() const { return QString(separador_); }
    void SetNodeSeparatorText(const QString& v) { SetNodeSeparator(v.isEmpty() ? QChar() : v[0]); }
    bool JoinIdAndLabel() const { return joinIdAndLabel_; }
    void SetJoinIdAndLabel(bool v);
    const QString& IdAndLabelSeparator() const { return idLabelSep_; }
    void SetIdAndLabelSeparator(const QString& v);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v);
    std::vector<TQelDBTVDefaultValue>& DefaultValues() { return defaults_; }
    virtual void SetDefaultValues(const std::vector<TQelDBTVDefaultValue>& values);

    // The grid whose multiple selection the tree mirrors.
    TQelDBGrid* Grid() const;
    virtual void SetGrid(TQelDBGrid* grid);
    virtual void PostDataSet();
    virtual void SincronizarSeleccion();

    // Rebuilds the tree from the rows. Raises "Error en la estructura de los datos, posiblemente
    // existe una dependencia cíclica." + CR LF + "Códigos afectados: " + keys when rows form a
    // cycle.
    void RecargarArbol();
    // Adds a node beside (or under, `hijo`) a reference node: the selected one for x == -2, the
    // one of the last context-menu click for x == -1, else the node at (x, y). A null `id`
    // makes a node "Cambiar" whose text the user types; a given one inserts its row at once.
    bool InsertarNodo(int x, int y, const QString& texto, const Variant& id, bool hijo);
    // Moves the selected node to the node at (x, y): under it, or beside it with
    // `comoHermano`. True once the change is committed.
    bool MoveNode(int x, int y, bool comoHermano);

    // The node of a key (first in tree order), or none.
    QTreeWidgetItem* BuscarNodo(const Variant& key) const;
    // The data of a node (none for a foreign item).
    static TQelDBTVNodeData* NodeData(const QTreeWidgetItem* item);
    // The parent code of a hierarchical key: the text before its last separator; Null without
    // one.
    Variant GetPadre(const Variant& key) const;
    // The node text of the current row.
    QString GetTextoNodo() const;
    // Splits typed text into code and label at the first IdAndLabelSeparator (with
    // JoinIdAndLabel); the whole text is the label otherwise.
    void SepararIdTexto(const QString& texto, QString& codigo, QString& etiqueta) const;
    // True when the key field is a line number the tree itself assigns.
    bool ModoNumerado() const;
    // A number strictly between `bajo` and `alto` that no row of the tree holds, nearest the
    // middle first; -1 when there is none.
    qint64 NumeroLibre(qint64 bajo, qint64 alto) const;
    // The number of rows the key table holds.
    int NodosEnTabla() const { return int(tabla_.size()); }
    bool Ocupado() const { return ocupado_; }

    // Drawing: the form's own step first; clearing `porDefecto` skips the colour rule.
    std::function<void(TQelDBTreeView* sender, QTreeWidgetItem* item, bool& porDefecto)>
        OnCustomDrawItem;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;

public:
    // A drop on (x, y) with the modifier keys held; the category tree moves the node (no key: as
    // child; Ctrl alone: as sibling). Without a handler the drop moves the node that way.
    std::function<void(TQelDBTreeView* sender, int x, int y, Qt::KeyboardModifiers mods)>
        OnDragDrop;
    // The focus coming from or going to another control; a menu opened over the tree, or the
    // window losing and regaining activation, runs neither.
    std::function<void(TQelDBTreeView* sender)> OnEnter;
    std::function<void(TQelDBTreeView* sender)> OnExit;

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class TQelDBTVRecordLink;
    void LinkActivo();
    void Reconstruir();
    void LinkRegistro(TField* field);
    void LinkScroll();
    void SeleccionCambiada(QTreeWidgetItem* current);
    void MultiSeleccionCambiada();
    void EdicionTerminada(QTreeWidgetItem* item);
    void InsertarHijos(QTreeWidgetItem* padre, const QStringList& claves);
    void InsertarRegistro(Variant& id, const Variant& padre, QByteArray& bookmark,
                          const QString& etiqueta);
    TQelDBTVNodeData* NuevoDato(const QString& clave);
    TQelDBTVNodeData* Buscar(const QString& clave) const;
    void AplicarColor(QTreeWidgetItem* item);
    void SeleccionarActual();
    void SeleccionarNodo(QTreeWidgetItem* item);
    bool Listo() const;
    QTreeWidgetItem* SiguienteEnArbol(QTreeWidgetItem* item) const;
    QTreeWidgetItem* SiguienteHermanoArriba(QTreeWidgetItem* item) const;
    QTreeWidgetItem* UltimoDescendiente(QTreeWidgetItem* item) const;

    std::unique_ptr<TQelDBTVRecordLink> link_;
    QString keyField_, refField_, labelField_, rojo_, azul_;
    QChar separador_ = QLatin1Char('|');
    bool joinIdAndLabel_ = false;
    QString idLabelSep_ = QStringLiteral(" - ");
    bool readOnly_ = false;
    std::vector<TQelDBTVDefaultValue> defaults_;
    QPointer<QObject> grid_; // a TQelDBGrid
    // The key table: every node data by the text of its key (first entry of a key wins).
    std::vector<std::unique_ptr<TQelDBTVNodeData>> datos_;
    QHash<QString, TQelDBTVNodeData*> tabla_;
    bool ocupado_ = false;
    bool trasRecarga_ = false;
    bool editando_ = false;
    bool confirmado_ = false;
    QTreeWidgetItem* nodoMenu_ = nullptr;
};

#pragma once
// Module qeldbedit: TQelDBEdit, the single-line data-aware edit of every document form, and
// TQelLabel, the caption label that belongs to such an edit.
//
// The edit shows one field of its data source's dataset and writes the typed text back; it
// posts the record when the user leaves it (unless the field or the dataset delays the post),
// offers the field's lookup through a small button at its right (the main window says whether
// there is one and opens it), moves the focus with the arrow keys and Enter and the record with
// PgUp/PgDn, and keeps colours for read-only and highlighted fields. Its LabelCaptions
// ("name=value") feed the labels attached to it: "FieldName" holds the field's display label,
// "DESCn" and named lines come from the data dictionary's description. A dataset that publishes
// a true ProtegerNoNulo makes the edit read-only while the user is on it when its field holds a
// value and is no primary-key column (no framework dataset publishes it).
//
// A label "mine" (EsLabelMio) sits 123 pixels left of its edit, 6 lower, 120 wide, ends its
// text with a dotted leader and keeps its right edge when its width changes.
//
// Colours: an invalid QColor stands for the default colour (ReadOnlyColor left at the default
// means the edit manages no colours at all).

#include "platform/db/datasource.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/fielddatalink.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <exception>
#include <memory>

class QToolButton;
class TDataSet;
class TField;
class TQelLabel;

// The field link of the framework's controls: also tells when the dataset's fields were made
// again (OnLayoutChange, after the field was looked up anew).
class TQelFieldDataLink : public TFieldDataLink {
public:
    TNotify OnLayoutChange;

protected:
    void LayoutChanged() override;
};

// The labels attached to a control (not owned: labels and controls belong to their form). A
// label that is destroyed leaves the list.
class TQelLabelItems {
public:
    explicit TQelLabelItems(QObject* owner) : owner_(owner) {}
    QObject* Owner() const { return owner_; }
    int Count() const;
    // The label at `index` (from 0) among the living ones; null out of range.
    TQelLabel* Items(int index) const;
    // Adds the label unless it is in the list already.
    void Attach(TQelLabel* label);
    // Takes the first item of the label out.
    void Detach(TQelLabel* label);

private:
    QObject* owner_;
    QList<QPointer<TQelLabel>> labels_;
};
Q_DECLARE_METATYPE(TQelLabelItems*)

// What a label asks of the control it belongs to (the data-aware edit and memo): the caption
// lines it reads and the list it is kept in.
class TQelControlConLabels {
public:
    virtual ~TQelControlConLabels() = default;
    virtual TStringList& LabelCaptions() = 0;
    virtual TQelLabelItems& QelLabels() = 0;
    virtual TField* GetField() const = 0;
};

class TQelDBEdit : public QLineEdit, public TQelControlConLabels {
    Q_OBJECT
    Q_PROPERTY(QColor ReadOnlyColor READ ReadOnlyColor WRITE SetReadOnlyColor)
    Q_PROPERTY(QColor HighlightColor READ HighlightColor WRITE SetHighlightColor)
    Q_PROPERTY(bool Highlighted READ Highlighted WRITE SetHighlighted)
    Q_PROPERTY(int Columna READ Columna WRITE SetColumna)
    Q_PROPERTY(int AnchoEstandar READ AnchoEstandar WRITE SetAnchoEstandar)
    Q_PROPERTY(int ShortCut MEMBER shortCut_)
    Q_PROPERTY(bool CustomEditMask MEMBER customEditMask_)
    Q_PROPERTY(QString DataField READ GetDataField WRITE SetDataField)
    Q_PROPERTY(TDataSource* DataSource READ GetDataSource WRITE SetDataSource)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(int ButtonWidth READ ButtonWidth WRITE SetButtonWidth)
    // The labels attached to the edit, read by name; the edit owns the collection.
    Q_PROPERTY(TQelLabelItems* QelLabels READ QelLabelsPropiedad CONSTANT)

public:
    explicit TQelDBEdit(QWidget* parent = nullptr);
    ~TQelDBEdit() override;

    // The post on leaving; the argument changes nothing.
    virtual void PostearRegistro(bool forzar);
    virtual QString GetDataField() const { return dataLink_->FieldName(); }
    virtual TDataSource* GetDataSource() const { return dataLink_->DataSource(); }
    TField* GetField() const override { return dataLink_->Field(); }
    virtual bool GetReadOnly() const { return readOnly_; }
    virtual void SetDataSource(TDataSource* source);
    virtual void SetDataField(const QString& name);
    virtual void SetReadOnly(bool value);
    // Design-time layout helpers: the program has no designer, so they only keep the value.
    virtual void SetColumna(int value) { columna_ = value; }
    virtual void SetAnchoEstandar(int) {}
    virtual void SetLabelCaptions(const TStringList& captions);
    virtual void SetReadOnlyColor(const QColor& color);
    virtual void SetHighlighted(bool value);
    virtual void SetHighlightColor(const QColor& color);
    // The text of the edit part; empty while the link is not active.
    virtual QString GetTextoEdicion() const;
    virtual void ActualizarEtiquetas();
    virtual void ActualizarAyuda();

    QColor ReadOnlyColor() const { return readOnlyColor_; }
    QColor HighlightColor() const { return highlightColor_; }
    bool Highlighted() const { return highlighted_; }
    int Columna() const { return columna_; }
    int AnchoEstandar() const { return 0; }
    // 0: no limit.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int value);
    int ButtonWidth() const { return buttonWidth_; }
    void SetButtonWidth(int value);
    // The background colour assigned last (invalid: the default colour).
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    TStringList& LabelCaptions() override { return labelCaptions_; }
    TQelLabelItems& QelLabels() override { return qelLabels_; }
    TQelLabelItems* QelLabelsPropiedad() { return &qelLabels_; }
    TQelFieldDataLink* DataLink() const { return dataLink_.get(); }
    QToolButton* Button() const { return button_; }
    // Lookup state: 0 not asked, -1 to be asked, above 0 the field has a lookup.
    int TieneOjear() const { return tieneOjear_; }
    const QString& ErrorPendiente() const { return errorPendiente_; }
    bool SoloLecturaPrincipal() const { return soloLecturaPrincipal_; }
    bool Protegido() const { return protegido_; }

    // Called instead of asking the main window when set (the button's click).
    std::function<void(TQelDBEdit* sender)> OnButtonClick;

    // The platform's end-of-edit: writes the typed text into the field; a failure is kept in
    // ErrorPendiente and raised when the user leaves.
    void EditingDone();
    // Shows or hides the lookup button by the rules of the lookup state.
    void ActualizarBoton();

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void TeclaPulsada(QKeyEvent* e);
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void DataChange();
    void UpdateData();
    void ActiveChange();
    void LayoutChange();
    void ActualizarColor();
    void RestaurarMaxLength();
    void LimpiarDescripciones();
    void CargarDescripciones();
    void AplicarMaxLength();
    void ClickBoton();
    void TextoEditado();
    void Proteger();
    void Desproteger();
    // Brings the focus back after a failed post and hands the error on, once Qt has finished
    // moving the focus.
    void VolverTrasError(std::exception_ptr error);
    void PonerColor(const QColor& color);

    std::unique_ptr<TQelFieldDataLink> dataLink_;
    QToolButton* button_ = nullptr;
    TStringList labelCaptions_;
    TQelLabelItems qelLabels_;
    QColor readOnlyColor_;
    QColor highlightColor_{0xF0, 0x80, 0x80};
    QColor colorNormal_;
    QColor color_;
    bool highlighted_ = false;
    bool guardarColorNormal_ = true;
    bool readOnly_ = false;
    bool customEditMask_ = false;
    bool soloLecturaPrincipal_ = false;
    bool preguntadoSoloLectura_ = false;
    bool mostrando_ = false;
    // Read-only while the user is on it because its dataset protects filled-in values.
    bool protegido_ = false;
    int tieneOjear_ = 0;
    int columna_ = 0;
    int shortCut_ = 0;
    int maxLength_ = 0;
    int buttonWidth_ = 23;
    QString errorPendiente_;
};

class TQelLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QWidget* QelDBEdit READ QelDBEdit WRITE SetQelDBEdit)
    Q_PROPERTY(QString DBEditCaption READ DBEditCaption WRITE SetDBEditCaption)
    Q_PROPERTY(int OffsetX READ OffsetX WRITE SetOffsetX)
    Q_PROPERTY(int OffsetY READ OffsetY WRITE SetOffsetY)
    Q_PROPERTY(bool EsLabelMio READ EsLabelMio WRITE SetEsLabelMio)

public:
    explicit TQelLabel(QWidget* parent = nullptr);

    QWidget* QelDBEdit() const { return control_.data(); }
    const QString& DBEditCaption() const { return dbEditCaption_; }
    int OffsetX() const { return offsetX_; }
    int OffsetY() const { return offsetY_; }
    bool EsLabelMio() const { return esLabelMio_; }

    virtual void SetQelDBEdit(QWidget* control);
    virtual void SetOffsetX(int value);
    virtual void SetOffsetY(int value);
    virtual void SetDBEditCaption(const QString& value);
    virtual void SetEsLabelMio(bool value);
    virtual void Reposicionar();
    virtual void ActualizarCaption();
    void Actualizar();
    // Moves and sizes the label: an own label whose width alone changes keeps its right edge;
    // a label placed from outside keeps its new distance to its control.
    void SetBounds(int left, int top, int width, int height);

private:
    void LayoutMio();
    QPointer<QWidget> control_;
    QString dbEditCaption_;
    int offsetX_ = 0;
    int offsetY_ = 0;
    bool esLabelMio_ = false;
    bool recolocando_ = false;
};

// column × 137 + 129 for a column from 0, else the current left.
int PosicionColumna(int columna, int left);
// The field exists and is neither calculated, nor auto-increment, nor a lookup field.
bool CampoEditable(const TField* field);
bool CampoAceptaCaracter(const TField* field, QChar ch);
// The field of a data-aware control of the framework; null for other controls.
TField* GetCampoDeControl(QObject* control);
// PgUp/PgDn of the data-aware controls: a framework dataset with an OnAnterior (OnSiguiente)
// handler runs it in place of the move; any other open dataset moves to the prior (next)
// record. False when nothing was done (no open dataset).
bool MoverRegistro(TDataSet* dataSet, bool siguiente);
// The post of a data-aware control after the user changed its field: nothing when the field
// publishes a true DelayPost, or the dataset does and the focused control is bound to the same
// dataset, or the record is being inserted and the focused control is bound to the same
// dataset; otherwise the dataset's CampoCausante (when it has one) names the field and the
// record is posted. A key violation is reworded "Clave no válida" with the field and its value.
void PostearCampo(TField* field, QWidget* control);
// An edit whose post just failed is taking the focus back (its error is being shown), or the
// focus is being put back after a refused save (EnfocarTrasError): the form posts nothing more
// on that leave.
bool EditVolviendoTrasError();
// Puts the focus on `control` (its page shown) after a refused save: the control left on the
// way posts nothing, so the same refusal is not met again.
void EnfocarTrasError(QWidget* control);
// The field's dataset publishes a true ProtegerNoNulo and the field holds a value and is not part
// of the key: a data-aware control then keeps that value from being changed by hand.
bool ProtegidoNoNulo(TField* field);
// The pop-up editor for long texts of the edit's string, memo or blob field, shown at the
// edit's top-left corner. A string field edits the edit's text (the field's size as maximum);
// other fields their string value. An accepted, changed text puts the record into edit state and
// goes into the field (an empty one clears it); anything else leaves the record alone.
void EditarTexto(TQelDBEdit* edit);

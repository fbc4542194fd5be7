/*
 * Draws named symbols as vector icons and hands them out as QIcons. A table built once maps each
 * name to a function that strokes or fills the symbol in a 16 by 16 box. SymbolIconEngine centres
 * and scales that box into the requested rectangle, takes its colour from the tint or the palette
 * and the icon mode, and caches each rendered pixmap. symbolIcon returns the drawing, or the
 * theme's icon for an untinted symbol with a theme counterpart the theme has, and knownSymbols
 * lists the table's names sorted.
 */
#include "common/SymbolIcon.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

namespace varn {

namespace {

// Every symbol is drawn in a 16 by 16 box; the painter is scaled to the
// requested size.
using Draw = std::function<void(QPainter &)>;

// An outline circle at the box's centre. The default radius 6.5 plus half the engine's 1.3 pen
// reaches 7.15 units from the centre, inside the 8-unit half box.
void strokeCircle(QPainter &p, qreal radius = 6.5)
{
    p.drawEllipse(QPointF(8, 8), radius, radius);
}

// A filled disc in the pen's colour. The colour is read before the pen is cleared, because the
// no-pen pen no longer carries it; save and restore give the caller its pen back for later
// strokes.
void dot(QPainter &p, QPointF centre, qreal radius)
{
    const QColor color = p.pen().color();
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

// Fills a path in the pen's colour with no outline, so the shape is exactly the path rather than
// widened by the stroke.
void fillPath(QPainter &p, const QPainterPath &path)
{
    p.save();
    p.setBrush(p.pen().color());
    p.setPen(Qt::NoPen);
    p.drawPath(path);
    p.restore();
}

void arrowHead(QPainter &p, QPointF tip, QPointF direction)
{
    // A small open head pointing along `direction` (a unit vector).
    const QPointF back = tip - direction * 2.6;
    // The side offset is the direction turned a quarter turn, 2.2 units each way. For tip (5, 1.8)
    // and direction (0, -1), back is (5, 4.4) and side is (2.2, 0), so the head runs (7.2, 4.4),
    // (5, 1.8), (2.8, 4.4).
    const QPointF side(-direction.y() * 2.2, direction.x() * 2.2);
    p.drawPolyline(QPolygonF{back + side, tip, back - side});
}

// A table outline with three equal rows. The column line starts below the first row, so that row
// reads as a full-width header. For the box (1.5, 2.5, 13, 11) each row is about 3.67 units tall
// and the column sits at x 6.7.
void drawTable(QPainter &p, const QRectF &box)
{
    p.drawRoundedRect(box, 1.5, 1.5);
    const qreal row = box.height() / 3;
    p.drawLine(QPointF(box.left(), box.top() + row), QPointF(box.right(), box.top() + row));
    p.drawLine(QPointF(box.left(), box.top() + 2 * row), QPointF(box.right(), box.top() + 2 * row));
    const qreal column = box.left() + box.width() * 0.4;
    p.drawLine(QPointF(column, box.top() + row), QPointF(column, box.bottom()));
}

// The drawing of each symbol by name, built on the first call and shared afterwards. Each function
// draws with the pen and the empty brush that the engine sets.
const QHash<QString, Draw> &drawings()
{
    static const QHash<QString, Draw> table{
        {QStringLiteral("tablecells"), [](QPainter &p) { drawTable(p, QRectF(1.5, 2.5, 13, 11)); }},
        {QStringLiteral("tablecells.badge.ellipsis"),
         [](QPainter &p) {
             // A smaller table leaves the bottom right corner free for the badge's three dots.
             drawTable(p, QRectF(1.5, 1.5, 11, 9.5));
             for (qreal x : {9.5, 12.0, 14.5})
                 dot(p, QPointF(x, 14), 1.0);
         }},
        {QStringLiteral("list.bullet.rectangle"),
         [](QPainter &p) {
             p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
             for (qreal y : {5.5, 8.0, 10.5}) {
                 dot(p, QPointF(4.5, y), 0.85);
                 p.drawLine(QPointF(6.5, y), QPointF(12, y));
             }
         }},
        {QStringLiteral("arrow.triangle.branch"),
         [](QPainter &p) {
             // The stem ends at y 2 and its head's tip at 1.8, so the line runs into the head. The
             // branch leaves the stem at y 10.5 and curves up to x 11.
             p.drawLine(QPointF(5, 14.5), QPointF(5, 2));
             arrowHead(p, QPointF(5, 1.8), QPointF(0, -1));
             QPainterPath branch(QPointF(5, 10.5));
             branch.cubicTo(QPointF(5, 7), QPointF(11, 7.5), QPointF(11, 2));
             p.drawPath(branch);
             arrowHead(p, QPointF(11, 1.8), QPointF(0, -1));
         }},
        {QStringLiteral("info.circle"),
         [](QPainter &p) {
             strokeCircle(p);
             dot(p, QPointF(8, 5), 0.95);
             p.drawLine(QPointF(8, 7.3), QPointF(8, 11.5));
         }},
        {QStringLiteral("terminal"),
         [](QPainter &p) {
             p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
             p.drawPolyline(QPolygonF{QPointF(4, 6), QPointF(6.5, 8), QPointF(4, 10)});
             p.drawLine(QPointF(7.5, 10.5), QPointF(11.5, 10.5));
         }},
        {QStringLiteral("sidebar.left"),
         [](QPainter &p) {
             p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
             p.drawLine(QPointF(6, 2.5), QPointF(6, 13.5));
             for (qreal y : {5.0, 7.0, 9.0})
                 p.drawLine(QPointF(3, y), QPointF(4.5, y));
         }},
        {QStringLiteral("circle.fill"),
         [](QPainter &p) {
             QPainterPath path;
             // The filled disc has radius 6.5, where the outlined circle below uses 6 plus half
             // its pen.
             path.addEllipse(QPointF(8, 8), 6.5, 6.5);
             fillPath(p, path);
         }},
        {QStringLiteral("circle"), [](QPainter &p) { strokeCircle(p, 6); }},
        {QStringLiteral("circle.dotted"),
         [](QPainter &p) {
             // Ten dots a tenth of a turn (36 degrees) apart on a circle of radius 6.
             for (int i = 0; i < 10; ++i) {
                 const qreal angle = i * 2 * std::numbers::pi / 10;
                 dot(p, QPointF(8 + 6 * std::cos(angle), 8 + 6 * std::sin(angle)), 0.85);
             }
         }},
        {QStringLiteral("arrow.triangle.2.circlepath"),
         [](QPainter &p) {
             const QRectF ring(2.5, 2.5, 11, 11);
             // Qt arc angles are in sixteenths of a degree, counterclockwise from three o'clock.
             // Two 150-degree arcs starting at 20 and 200 degrees leave 30-degree gaps and end at
             // 170 and 350 degrees, where the heads go.
             p.drawArc(ring, 20 * 16, 150 * 16);
             p.drawArc(ring, 200 * 16, 150 * 16);
             // Heads at the ends of the two arcs, pointing along them.
             const auto at = [](qreal degrees) {
                 const qreal a = degrees * std::numbers::pi / 180;
                 return QPointF(8 + 5.5 * std::cos(a), 8 - 5.5 * std::sin(a));
             };
             // The tangent for counterclockwise travel on screen, the derivative of (cos a, -sin
             // a). At 170 degrees it is about (-0.17, 0.98), pointing down the left side.
             const auto along = [](qreal degrees) {
                 const qreal a = degrees * std::numbers::pi / 180;
                 return QPointF(-std::sin(a), -std::cos(a));
             };
             arrowHead(p, at(170), along(170));
             arrowHead(p, at(350), along(350));
         }},
        {QStringLiteral("exclamationmark.triangle"),
         [](QPainter &p) {
             p.drawPolygon(QPolygonF{QPointF(8, 1.8), QPointF(14.8, 13.8), QPointF(1.2, 13.8)});
             p.drawLine(QPointF(8, 6), QPointF(8, 9.8));
             dot(p, QPointF(8, 11.8), 0.9);
         }},
        {QStringLiteral("eye"),
         [](QPainter &p) {
             // Two quadratic curves, pulled up and down by their control points, form the eye's
             // outline; the pupil is a separate stroked circle.
             QPainterPath lens(QPointF(1, 8));
             lens.quadTo(QPointF(8, 1), QPointF(15, 8));
             lens.quadTo(QPointF(8, 15), QPointF(1, 8));
             p.drawPath(lens);
             p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
         }},
        {QStringLiteral("eye.fill"),
         [](QPainter &p) {
             QPainterPath lens(QPointF(0.8, 8));
             lens.quadTo(QPointF(8, 0.8), QPointF(15.2, 8));
             lens.quadTo(QPointF(8, 15.2), QPointF(0.8, 8));
             // The pupil is added to the lens as a second subpath; with the odd-even rule it
             // becomes a hole in the filled eye.
             lens.addEllipse(QPointF(8, 8), 2.2, 2.2);
             lens.setFillRule(Qt::OddEvenFill);
             fillPath(p, lens);
         }},
        {QStringLiteral("key.fill"),
         [](QPainter &p) {
             // A ring head on top, a shaft with two teeth below it.
             QPainterPath key;
             // The ring and the three rectangles overlap. simplified merges them into one outline
             // before the hole is cut out of the ring.
             key.addEllipse(QPointF(8, 5), 4, 4);
             key.addRect(QRectF(7, 8, 2, 7));
             key.addRect(QRectF(9, 10.5, 2.5, 1.6));
             key.addRect(QRectF(9, 13.2, 2, 1.6));
             key = key.simplified();
             QPainterPath hole;
             hole.addEllipse(QPointF(8, 4), 1.4, 1.4);
             fillPath(p, key.subtracted(hole));
         }},
        {QStringLiteral("network"),
         [](QPainter &p) {
             strokeCircle(p);
             // A globe: the outline, a narrow ellipse for the meridian, the equator and two
             // parallels.
             p.drawEllipse(QPointF(8, 8), 3, 6.5);
             p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
             // The parallels lie 3.2 units from the centre, where the circle's half chord is about
             // 5.66, so ends at x 2.8 and 13.2 stay just inside the outline.
             p.drawLine(QPointF(2.8, 4.8), QPointF(13.2, 4.8));
             p.drawLine(QPointF(2.8, 11.2), QPointF(13.2, 11.2));
         }},
        {QStringLiteral("number.circle"),
         [](QPainter &p) {
             strokeCircle(p);
             p.drawLine(QPointF(7, 4.5), QPointF(6, 11.5));
             p.drawLine(QPointF(10.3, 4.5), QPointF(9.3, 11.5));
             p.drawLine(QPointF(4.8, 6.8), QPointF(11.6, 6.8));
             p.drawLine(QPointF(4.4, 9.3), QPointF(11.2, 9.3));
         }},
        {QStringLiteral("folder"),
         [](QPainter &p) {
             // One closed outline: the body, with a tab raised on its left from x 2 to 6 along the
             // top edge.
             QPainterPath path(QPointF(1.5, 4));
             path.lineTo(1.5, 13);
             path.lineTo(14.5, 13);
             path.lineTo(14.5, 5.5);
             path.lineTo(7.5, 5.5);
             path.lineTo(6, 3.5);
             path.lineTo(2, 3.5);
             path.closeSubpath();
             p.drawPath(path);
         }},
        // The data browser's filter and pagination bars.
        {QStringLiteral("plus"),
         [](QPainter &p) {
             p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
             p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
         }},
        {QStringLiteral("minus"), [](QPainter &p) { p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8)); }},
        {QStringLiteral("chevron.left"),
         [](QPainter &p) { p.drawPolyline(QPolygonF{QPointF(10.5, 2.5), QPointF(5, 8), QPointF(10.5, 13.5)}); }},
        {QStringLiteral("chevron.right"),
         [](QPainter &p) { p.drawPolyline(QPolygonF{QPointF(5.5, 2.5), QPointF(11, 8), QPointF(5.5, 13.5)}); }},
        // The menu bar's overflow button.
        {QStringLiteral("chevron.left.2"),
         [](QPainter &p) {
             for (const qreal x : {7.5, 13.0})
                 p.drawPolyline(QPolygonF{QPointF(x, 3.5), QPointF(x - 4.5, 8), QPointF(x, 12.5)});
         }},
        {QStringLiteral("chevron.right.2"),
         [](QPainter &p) {
             for (const qreal x : {3.0, 8.5})
                 p.drawPolyline(QPolygonF{QPointF(x, 3.5), QPointF(x + 4.5, 8), QPointF(x, 12.5)});
         }},
        {QStringLiteral("plus.circle"),
         [](QPainter &p) {
             strokeCircle(p);
             p.drawLine(QPointF(8, 4.8), QPointF(8, 11.2));
             p.drawLine(QPointF(4.8, 8), QPointF(11.2, 8));
         }},
        {QStringLiteral("return"),
         [](QPainter &p) {
             // An L from the top right, down and across to the left, ending in a head that points
             // left.
             p.drawPolyline(QPolygonF{QPointF(13, 3), QPointF(13, 10), QPointF(3, 10)});
             arrowHead(p, QPointF(2.8, 10), QPointF(-1, 0));
         }},
        {QStringLiteral("xmark.circle.fill"),
         [](QPainter &p) {
             QPainterPath disc;
             disc.addEllipse(QPointF(8, 8), 6.5, 6.5);
             QPainterPath cross;
             cross.moveTo(5.5, 5.5);
             cross.lineTo(10.5, 10.5);
             cross.moveTo(10.5, 5.5);
             cross.lineTo(5.5, 10.5);
             QPainterPathStroker stroker;
             stroker.setWidth(1.5);
             // The cross is stroked into a 1.5-unit outline and cut from the disc, so the cross
             // shows through as a gap in the fill.
             fillPath(p, disc.subtracted(stroker.createStroke(cross)));
         }},
        {QStringLiteral("arrow.clockwise"),
         [](QPainter &p) {
             // A 290-degree arc from 100 degrees leaves a gap at the top right, where the head
             // sits. Its direction (0.8, 0.6) has length 1, as arrowHead needs.
             p.drawArc(QRectF(2, 2.5, 12, 12), 100 * 16, 290 * 16);
             arrowHead(p, QPointF(11.2, 3.6), QPointF(0.8, 0.6));
         }},
        {QStringLiteral("square.and.arrow.up.on.square"),
         [](QPainter &p) {
             // A front square at the lower left. Behind it, the outline of a second square is
             // drawn only where it shows, and an arrow rises from inside the front one.
             p.drawRoundedRect(QRectF(1.5, 5.5, 9, 9), 1.2, 1.2);
             p.drawPolyline(QPolygonF{QPointF(6, 4), QPointF(6, 1.5), QPointF(14.5, 1.5), QPointF(14.5, 10),
                                      QPointF(12, 10)});
             p.drawLine(QPointF(6, 11), QPointF(6, 7.5));
             arrowHead(p, QPointF(6, 7.3), QPointF(0, -1));
         }},
        {QStringLiteral("lock.shield"),
         [](QPainter &p) {
             QPainterPath shield(QPointF(8, 1.3));
             shield.lineTo(14, 3.4);
             shield.lineTo(14, 8);
             shield.quadTo(QPointF(13.4, 12.6), QPointF(8, 14.8));
             shield.quadTo(QPointF(2.6, 12.6), QPointF(2, 8));
             shield.lineTo(2, 3.4);
             shield.closeSubpath();
             p.drawPath(shield);
             QPainterPath body;
             // The lock's body is filled. Its shackle is the upper half of an ellipse, 0 to 180
             // degrees, which stands on the body.
             body.addRoundedRect(QRectF(5.6, 7.4, 4.8, 3.8), 0.6, 0.6);
             fillPath(p, body);
             p.drawArc(QRectF(6.4, 4.8, 3.2, 5), 0, 180 * 16);
         }},
        {QStringLiteral("puzzlepiece.extension"),
         [](QPainter &p) {
             // The rectangle and the two knob circles are united into one outline, so no lines are
             // drawn where they overlap.
             QPainterPath body;
             body.addRect(QRectF(2, 5, 10, 9));
             QPainterPath top;
             top.addEllipse(QPointF(7, 4), 2, 2);
             QPainterPath side;
             side.addEllipse(QPointF(12.5, 9.5), 2, 2);
             p.drawPath(body.united(top).united(side));
         }},
        {QStringLiteral("cylinder.split.1x2"),
         [](QPainter &p) {
             // The top is a full ellipse. The two lower arcs, 180 to 360 degrees, are bottom
             // halves: one at the split and one at the base.
             p.drawEllipse(QRectF(2.5, 1.5, 11, 4));
             p.drawLine(QPointF(2.5, 3.5), QPointF(2.5, 12.5));
             p.drawLine(QPointF(13.5, 3.5), QPointF(13.5, 12.5));
             p.drawArc(QRectF(2.5, 6, 11, 4), 180 * 16, 180 * 16);
             p.drawArc(QRectF(2.5, 10.5, 11, 4), 180 * 16, 180 * 16);
         }},
        {QStringLiteral("checkmark"),
         [](QPainter &p) { p.drawPolyline(QPolygonF{QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}); }},
        {QStringLiteral("play"),
         [](QPainter &p) { p.drawPolygon(QPolygonF{QPointF(4.5, 2.5), QPointF(13, 8), QPointF(4.5, 13.5)}); }},
        {QStringLiteral("play.fill"),
         [](QPainter &p) {
             QPainterPath path;
             path.addPolygon(QPolygonF{QPointF(4.5, 2.5), QPointF(13, 8), QPointF(4.5, 13.5)});
             path.closeSubpath();
             fillPath(p, path);
         }},
        {QStringLiteral("stop.fill"),
         [](QPainter &p) {
             QPainterPath path;
             path.addRoundedRect(QRectF(3, 3, 10, 10), 1.5, 1.5);
             fillPath(p, path);
         }},
        {QStringLiteral("square.and.arrow.up"),
         [](QPainter &p) {
             p.drawPolyline(QPolygonF{QPointF(5.5, 6.5), QPointF(3, 6.5), QPointF(3, 14.5), QPointF(13, 14.5),
                                      QPointF(13, 6.5), QPointF(10.5, 6.5)});
             p.drawLine(QPointF(8, 10.5), QPointF(8, 1.8));
             arrowHead(p, QPointF(8, 1.6), QPointF(0, -1));
         }},
        {QStringLiteral("xmark"),
         [](QPainter &p) {
             p.drawLine(QPointF(4, 4), QPointF(12, 12));
             p.drawLine(QPointF(12, 4), QPointF(4, 12));
         }},
        {QStringLiteral("clock"),
         [](QPainter &p) {
             strokeCircle(p);
             // Hands from the centre, up toward twelve and out toward about four o'clock.
             p.drawPolyline(QPolygonF{QPointF(8, 4), QPointF(8, 8), QPointF(11, 10)});
         }},
        {QStringLiteral("point.3.connected.trianglepath.dotted"),
         [](QPainter &p) {
             const QPointF a(8, 2.5), b(2.5, 13), c(13.5, 13);
             // A copy of the current pen with a dotted style. The pen is restored before the dots,
             // so the dotted style stays on the triangle's edges.
             QPen dashed = p.pen();
             dashed.setStyle(Qt::DotLine);
             p.save();
             p.setPen(dashed);
             p.drawPolygon(QPolygonF{a, b, c});
             p.restore();
             for (QPointF point : {a, b, c})
                 dot(p, point, 1.8);
         }},
        {QStringLiteral("checkmark.circle"),
         [](QPainter &p) {
             strokeCircle(p);
             p.drawPolyline(QPolygonF{QPointF(5.0, 8.3), QPointF(7.2, 10.5), QPointF(11.1, 5.8)});
         }},
        {QStringLiteral("xmark.circle"),
         [](QPainter &p) {
             strokeCircle(p);
             p.drawLine(QPointF(5.8, 5.8), QPointF(10.2, 10.2));
             p.drawLine(QPointF(10.2, 5.8), QPointF(5.8, 10.2));
         }},
        {QStringLiteral("ellipsis.circle"),
         [](QPainter &p) {
             strokeCircle(p);
             for (qreal x : {5.0, 8.0, 11.0})
                 dot(p, QPointF(x, 8), 0.95);
         }},
    };
    return table;
}

// The icon theme's names for the symbols it has a counterpart for.
const QHash<QString, QString> &themeNames()
{
    // Symbols without an entry here always use their own drawing.
    static const QHash<QString, QString> names{
        {QStringLiteral("tablecells"), QStringLiteral("x-office-spreadsheet")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("view-list-details")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("network"), QStringLiteral("network-workgroup")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high")},
        {QStringLiteral("puzzlepiece.extension"), QStringLiteral("application-x-addon")},
        {QStringLiteral("cylinder.split.1x2"), QStringLiteral("drive-multidisk")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("view-more")},
    };
    return names;
}

// A QIcon engine for one symbol. paint draws the vector drawing into any rectangle, pixmap renders
// it once per key through the global pixmap cache, and clone copies the name, drawing and tint.
class SymbolIconEngine : public QIconEngine
{
public:
    SymbolIconEngine(QString symbol, Draw draw, QColor tint)
        : m_symbol(std::move(symbol)), m_draw(std::move(draw)), m_tint(tint)
    {
    }

    // The icon state is not used. The box is kept square and centred: a 24 by 16 rectangle gets
    // side 16, shifted 4 to the right, at scale 1. The pen's 1.3 units scale with the painter, so
    // a 32-pixel icon strokes 2.6 pixels wide.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const QColor color = colorFor(mode);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Keep the symbol square and centred in whatever box it is given.
        const qreal side = std::min(rect.width(), rect.height());
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 16.0, side / 16.0);
        QPen pen(color, 1.3);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        m_draw(*painter);
        painter->restore();
    }

    // Drawn once per symbol, size and colour: a button draws its icon
    // through here on every paint, and each drawing is a few antialiased
    // paths.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // The key holds the symbol, the size and the resolved colour as eight hex digits. A
        // palette change or another mode therefore finds a different entry rather than a pixmap in
        // the old colour. Two engines for one symbol that resolve to the same colour share a
        // pixmap.
        const QString key = QStringLiteral("varn-symbol/%1/%2x%3/%4")
                                .arg(m_symbol)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(colorFor(mode).rgba(), 8, 16);
        QPixmap pixmap;
        if (QPixmapCache::find(key, &pixmap))
            return pixmap;
        pixmap = QPixmap(size);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }

    QIconEngine *clone() const override { return new SymbolIconEngine(m_symbol, m_draw, m_tint); }
    QString key() const override { return QStringLiteral("VarnSymbol"); }

private:
    // The tint is used, or else the palette's window text colour. Disabled fades either one to 40%
    // of its alpha, so opaque 1.0 becomes 0.4. Selected switches to the highlighted text colour
    // only when there is no tint, so a tinted icon keeps its tint when selected.
    QColor colorFor(QIcon::Mode mode) const
    {
        QColor color = m_tint.isValid() ? m_tint : QGuiApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        else if (mode == QIcon::Selected && !m_tint.isValid())
            color = QGuiApplication::palette().color(QPalette::HighlightedText);
        return color;
    }

    QString m_symbol;
    Draw m_draw;
    QColor m_tint;
};

// The icon theme's icon of that name, if the theme has one. Each name is
// looked up once per theme: a lookup reads the theme's folders, and one
// that finds nothing walks every inherited theme (tens of milliseconds).
// The bare fallback theme (hicolor) holds applications' own icons, none of
// the stock ones asked for here, so it is not searched at all.
std::optional<QIcon> themeIcon(const QString &name)
{
    // The cache belongs to one theme name and is cleared when the name changes. Misses are stored
    // too, as an empty optional, so a name the theme lacks is searched only once.
    static QString cachedTheme;
    static QHash<QString, std::optional<QIcon>> cache;
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QLatin1String("hicolor"))
        return std::nullopt;
    if (theme != cachedTheme) {
        cache.clear();
        cachedTheme = theme;
    }
    auto found = cache.find(name);
    if (found == cache.end())
        found = cache.insert(name, QIcon::hasThemeIcon(name) ? std::optional(QIcon::fromTheme(name)) : std::nullopt);
    return *found;
}

} // namespace

// An unknown symbol gives a null QIcon. A tinted symbol always gets its drawing. An untinted one
// gets the theme's icon when the symbol has a theme name and the theme has that icon, and its
// drawing otherwise.
QIcon symbolIcon(const QString &symbol, const QColor &tint)
{
    const auto drawing = drawings().constFind(symbol);
    if (drawing == drawings().cend())
        return QIcon();
    QIcon drawn(new SymbolIconEngine(symbol, *drawing, tint));
    if (tint.isValid())
        return drawn;
    const QString themeName = themeNames().value(symbol);
    if (!themeName.isEmpty()) {
        if (const std::optional<QIcon> themed = themeIcon(themeName))
            return *themed;
    }
    return drawn;
}

// The drawing table's names, sorted once on the first call; theme names play no part.
const QStringList &knownSymbols()
{
    static const QStringList names = [] {
        QStringList list = drawings().keys();
        list.sort();
        return list;
    }();
    return names;
}

} // namespace varn

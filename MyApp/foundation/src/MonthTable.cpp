// The month-name table the listing parsers read server dates with. Its text
// is the month resource of the resource modules (an HTML table, one row per
// language: name, date order, twelve names); until the resource layer
// serves it, the shipped text is built in here.
#include <cstring>
#include <mutex>

#include "foundation/Arrays.h"
#include "foundation/Calendar.h"
#include "platform/wstr.h"

namespace {

constexpr const char16_t kShippedTable[] =
    u"\uFEFF<HTML><BODY><TABLE>\r\n"
    u"<TR><TD>Number0</TD><TD>mdy</TD><TD>01,02,03,04,05,06,07,08,09,10,11,12</TD></TR>\r\n"
    u"<TR><TD>Number1</TD><TD>mdy</TD><TD>1,2,3,4,5,6,7,8,9,10,11,12</TD></TR>\r\n"
    u"<TR><TD>English</TD><TD>mdy</TD><TD>jan,feb,mar,apr,may,jun,jul,aug,sep,oct,nov,dec</TD></TR>\r\n"
    u"<TR><TD>English</TD><TD>mdy</TD><TD>Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec</TD></TR>\r\n"
    u"<TR><TD>Number2</TD><TD>dmy</TD><TD>I,II,III,IV,V,VI,VII,VIII,IX,X,XI,XII</TD></TR>\r\n"
    u"<TR><TD>Number3(Japanese, Chinese)</TD><TD>ymd</TD>"
    u"<TD>1\u6708,2\u6708,3\u6708,4\u6708,5\u6708,6\u6708,7\u6708,8\u6708,9\u6708,10\u6708,11\u6708,12\u6708</TD></TR>\r\n"
    u"<TR><TD>Number4(Japanese, Chinese)</TD><TD>ymd</TD>"
    u"<TD>\uFF11\u6708,\uFF12\u6708,\uFF13\u6708,\uFF14\u6708,\uFF15\u6708,\uFF16\u6708,\uFF17\u6708,\uFF18\u6708,"
    u"\uFF19\u6708,\uFF11\uFF10\u6708,\uFF11\uFF11\u6708,\uFF11\uFF12\u6708</TD></TR>\r\n"
    u"<TR><TD>German</TD><TD>dmy</TD><TD>Jan,Feb,M\u00E4r,Apr,Mai,Jun,Jul,Aug,Sep,Okt,Nov,Dez</TD></TR>\r\n"
    u"<TR><TD>French</TD><TD>dmy</TD>"
    u"<TD>janv.,f\u00E9vr.,mars,avr.,mai,juin,juil.,ao\u00FBt,sept.,oct.,nov.,d\u00E9c.</TD></TR>\r\n"
    u"<TR><TD>Spanish</TD><TD>dmy</TD><TD>ene,feb,mar,abr,may,jun,jul,ago,sep,oct,nov,dic</TD></TR>\r\n"
    u"<TR><TD>Italian</TD><TD>dmy</TD><TD>gen,feb,mar,apr,mag,giu,lug,ago,set,ott,nov,dic</TD></TR>\r\n"
    u"<TR><TD>Danish</TD><TD>dmy</TD><TD>jan,feb,mar,apr,maj,jun,jul,aug,sep,okt,nov,dec</TD></TR>\r\n"
    u"<TR><TD>Dutch</TD><TD>dmy</TD><TD>jan,feb,mrt,apr,mei,jun,jul,aug,sep,okt,nov,dec</TD></TR>\r\n"
    u"<TR><TD>Norwegian</TD><TD>dmy</TD><TD>jan,feb,mar,apr,mai,jun,jul,aug,sep,okt,nov,des</TD></TR>\r\n"
    u"<TR><TD>Portuguese</TD><TD>dmy</TD><TD>jan,fev,mar,abr,mai,jun,jul,ago,set,out,nov,dez</TD></TR>\r\n"
    u"<TR><TD>Finnish</TD><TD>dmy</TD>"
    u"<TD>tammi,helmi,maalis,huhti,touko,kes\u00E4,hein\u00E4,elo,syys,loka,marras,joulu</TD></TR>\r\n"
    u"<TR><TD>Swedish</TD><TD>dmy</TD><TD>jan,feb,mar,apr,maj,jun,jul,aug,sep,okt,nov,dec</TD></TR>\r\n"
    u"<TR><TD>Hungarian</TD><TD>ymd</TD>"
    u"<TD>jan,febr,m\u00E1rc,\u00E1pr,m\u00E1j,j\u00FAn,j\u00FAl,aug,szept,okt,nov,dec</TD></TR>\r\n"
    u"<TR><TD>Polish</TD><TD>dmy</TD><TD>sty,lut,mar,kwi,maj,cze,lip,sie,wrz,pa\u017A,lis,gru</TD></TR>\r\n"
    u"<TR><TD>Romanian</TD><TD>dmy</TD><TD>ian,feb,mar,apr,mai,iun,iul,aug,sep,oct,nov,dec</TD></TR>\r\n"
    u"<TR><TD>Croatian</TD><TD>dmy</TD><TD>sij,velj,o\u017Eu,tra,svi,lip,srp,kol,ruj,lis,stu,pro</TD></TR>\r\n"
    u"<TR><TD>Slovak</TD><TD>dmy</TD><TD>jan,feb,mar,apr,m\u00E1j,j\u00FAn,j\u00FAl,aug,sep,okt,nov,dec</TD></TR>\r\n"
    u"<TR><TD>Slovenian</TD><TD>dmy</TD><TD>jan,feb,mar,apr,maj,jun,jul,avg,sep,okt,nov,dec</TD></TR>\r\n"
    u"<TR><TD>Greek</TD><TD>dmy</TD>"
    u"<TD>\u0399\u03B1\u03BD,\u03A6\u03B5\u03B2,\u039C\u03B1\u03C1,\u0391\u03C0\u03C1,\u039C\u03B1\u0390,"
    u"\u0399\u03BF\u03C5\u03BD,\u0399\u03BF\u03C5\u03BB,\u0391\u03C5\u03B3,\u03A3\u03B5\u03C0,\u039F\u03BA\u03C4,"
    u"\u039D\u03BF\u03B5,\u0394\u03B5\u03BA</TD></TR>\r\n"
    u"<TR><TD>Bulgarian</TD><TD>dmy</TD>"
    u"<TD>\u044F\u043D\u0443,\u0444\u0435\u0432,\u043C\u0430\u0440,\u0430\u043F\u0440,\u043C\u0430\u0439,"
    u"\u044E\u043D\u0438,\u044E\u043B\u0438,\u0430\u0432\u0433,\u0441\u0435\u043F,\u043E\u043A\u0442,"
    u"\u043D\u043E\u0435,\u0434\u0435\u043A</TD></TR>\r\n"
    u"<TR><TD>Russian</TD><TD>dmy</TD>"
    u"<TD>\u044F\u043D\u0432,\u0444\u0435\u0432,\u043C\u0430\u0440,\u0430\u043F\u0440,\u043C\u0430\u044F,"
    u"\u0438\u044E\u043D,\u0438\u044E\u043B,\u0430\u0432\u0433,\u0441\u0435\u043D,\u043E\u043A\u0442,"
    u"\u043D\u043E\u044F,\u0434\u0435\u043A</TD></TR>\r\n"
    u"<TR><TD>Turkish</TD><TD>dmy</TD>"
    u"<TD>Oca,\u015Eub,Mar,Nis,May,Haz,Tem,A\u011Fu,Eyl,Eki,Kas,Ara</TD></TR>\r\n"
    u"<TR><TD>Estonian</TD><TD>dmy</TD>"
    u"<TD>jaan,veebr,m\u00E4rts,apr,mai,juuni,juuli,aug,sept,okt,nov,dets</TD></TR>\r\n"
    u"<TR><TD>Latvian</TD><TD>dmy</TD>"
    u"<TD>janv,febr,marts,apr,maijs,j\u016Bn,j\u016Bl,aug,sept,okt,nov,dec</TD></TR>\r\n"
    u"<TR><TD>Lithuanian</TD><TD>ymd</TD>"
    u"<TD>saus,vas,kov,bal,geg,bir\u017E,liep,rugp,rugs,spal,lapkr,gruod</TD></TR>\r\n"
    u"<TR><TD>Brazilian</TD><TD>dmy</TD><TD>jan,fev,mar,abr,mai,jun,jul,ago,set,out,nov,dez</TD></TR>\r\n"
    u"<TR><TD>Korean</TD><TD>ymd</TD>"
    u"<TD>1\uC6D4,2\uC6D4,3\uC6D4,4\uC6D4,5\uC6D4,6\uC6D4,7\uC6D4,8\uC6D4,9\uC6D4,10\uC6D4,11\uC6D4,12\uC6D4</TD></TR>\r\n"
    u"<TR><TD>Thai</TD><TD>dmy</TD>"
    u"<TD>\u0E21.\u0E04.,\u0E01.\u0E1E.,\u0E21\u0E35.\u0E04.,\u0E40\u0E21.\u0E22.,\u0E1E.\u0E04.,\u0E21\u0E34.\u0E22.,"
    u"\u0E01.\u0E04.,\u0E2A.\u0E04.,\u0E01.\u0E22.,\u0E15.\u0E04.,\u0E1E.\u0E22.,\u0E18.\u0E04.</TD></TR>\r\n"
    u"</TABLE></BODY></HTML>\r\n";

struct MonthTable {
    std::mutex lock;
    CArrayT<tagMONTH_DATA> sets;
    bool loaded = false;
};

MonthTable& Table()
{
    static MonthTable table;
    return table;
}

constexpr char16_t kEnglish[12][4] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                      u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; }

// The text of the next <TD> cell at or after p before end, or false.
bool NextCell(const WCHAR*& p, const WCHAR* end, const WCHAR*& from, const WCHAR*& to)
{
    const WCHAR* open = WcsIStr(p, u"<TD>");
    if (!open || open >= end) return false;
    from = open + 4;
    const WCHAR* close = WcsIStr(from, u"</TD>");
    if (!close || close > end) return false;
    to = close;
    p = close + 5;
    return true;
}

int ParseInto(CArrayT<tagMONTH_DATA>& sets, const WCHAR* text)
{
    for (const WCHAR* row = WcsIStr(text, u"<TR>"); row; row = WcsIStr(row + 4, u"<TR>")) {
        const WCHAR* next = WcsIStr(row + 4, u"<TR>");
        const WCHAR* rowEnd = next ? next : row + WcsLen(row);
        const WCHAR* p = row + 4;
        const WCHAR *from, *to;
        tagMONTH_DATA set{};
        if (!NextCell(p, rowEnd, from, to)) continue;
        while (from < to && *from == u' ') ++from;
        for (int i = 0; i < 15 && from + i < to; ++i) set.name[i] = from[i];
        if (!NextCell(p, rowEnd, from, to)) continue;
        const size_t orderLength = static_cast<size_t>(to - from);
        set.order = 1;
        if (orderLength == 3 && WcsNICmp(from, u"ymd", 3) == 0) set.order = 0;
        else if (orderLength == 3 && WcsNICmp(from, u"dmy", 3) == 0) set.order = 2;
        if (!NextCell(p, rowEnd, from, to)) continue;
        int names = 0;
        for (const WCHAR* q = from; names < 12 && q <= to;) {
            while (q < to && IsBlank(*q)) ++q;
            const WCHAR* e = q;
            while (e < to && *e != u',') ++e;
            const WCHAR* last = e;
            while (last > q && IsBlank(last[-1])) --last;
            for (int i = 0; i < 7 && q + i < last; ++i) set.months[names][i] = q[i];
            // Cut to 7 characters, then without trailing blanks.
            for (int i = 6; i >= 0 && (set.months[names][i] == 0 || IsBlank(set.months[names][i])); --i)
                set.months[names][i] = 0;
            ++names;
            if (e >= to) break;
            q = e + 1;
        }
        if (names == 12) sets.Add(set);
    }
    return sets.GetCount();
}

} // namespace

int ParseMonthTable(const WCHAR* text, int length)
{
    MonthTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.sets.RemoveAll();
    t.loaded = true;
    if (!text) return 0;
    const std::u16string copy(text, length < 0 ? WcsLen(text) : static_cast<size_t>(length));
    return ParseInto(t.sets, copy.c_str());
}

int LoadMonthTable() { return ParseMonthTable(kShippedTable, -1); }

int GetMonthTable(const tagMONTH_DATA** sets)
{
    MonthTable& t = Table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (t.loaded) {
            if (sets) *sets = t.sets.GetData();
            return t.sets.GetCount();
        }
    }
    LoadMonthTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (sets) *sets = t.sets.GetData();
    return t.sets.GetCount();
}

int CMonthLookup::MonthFromName(const WCHAR* name)
{
    if (!name || !*name) return 0;
    if (rememberedSet < 0)
        for (int m = 0; m < 12; ++m)
            if (WcsICmp(name, kEnglish[m]) == 0) return m + 1;
    const tagMONTH_DATA* sets = nullptr;
    const int count = GetMonthTable(&sets);
    if (rememberedSet >= 0 && rememberedSet < count)
        for (int m = 0; m < 12; ++m)
            if (WcsICmp(name, sets[rememberedSet].months[m]) == 0) return m + 1;
    for (int s = 0; s < count; ++s)
        for (int m = 0; m < 12; ++m)
            if (WcsICmp(name, sets[s].months[m]) == 0) {
                rememberedSet = s;
                return m + 1;
            }
    return 0;
}

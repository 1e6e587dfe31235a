// The benchmarks' series table at the real datasets' size: about 320,000 series and mini-series
// (what title.basics holds of them) with made-up titles of two to four words drawn from a
// vocabulary of common title words, every one far commoner than a real name's. Run it into a
// table made by kSeriesTableDdl (series_fixture.hpp), then analyze the table.
#pragma once

namespace sdtest {

// Fills imdb_series with 320,000 rows computed from the row number i, with no random input.
// Remainders of i pick the words, and decide whether a third and fourth are added and which fields
// are null. Row 1 becomes tt20000001, "Girl Black Big Dark", a tvSeries of 1951 to 1952 with 7919
// votes; row 3 has two words and no end year. The bigint cast is needed because 320000 * 7919
// overflows an int. The ids are fixed, so a second run into the same table fails on the primary
// key.
inline constexpr const char* kBenchSeriesFill = R"SQL(
with words as (
    select array['the','of','and','a','in','love','life','night','city','house','family','war','world','star',
        'game','blue','dark','little','big','new','last','first','black','white','red','green','gold','fire',
        'water','king','queen','girl','boy','man','woman','doctor','police','school','street','road','river',
        'island','mountain','sea','sky','sun','moon','time','day','dream','secret','lost','found','wild','dead',
        'living','good','bad','wrong','right','high','low','young','old','summer','winter','spring','autumn',
        'show','story','stories','tales','adventures','chronicles','files','club','team','crew','squad',
        'academy','hospital','station','hotel','kitchen','garden','farm','ranch','castle','palace','empire',
        'kingdom','republic','nation','border','line','zone','point','edge','heart','soul','mind','blood',
        'bone','shadow','light','storm','rain','snow','ice','stone','steel','glass','paper','silver','iron',
        'angel','devil','ghost','monster','hero','legend','myth','magic','science','space','planet','galaxy',
        'ocean','desert','forest','jungle','valley','village','town','country','state','capital','metro',
        'café','élite','señor','noël','über','naïve','crème','façade','château','piñata','jalapeño','déjà',
        'brothers','sisters','friends','neighbors','strangers','lovers','hunters','riders','runners','kids',
        'detective','agent','spy','soldier','pilot','captain','chef','judge','lawyer','nurse','teacher',
        'breaking','falling','rising','running','burning','shining','crossing','hiding','waiting','talking',
        'morning','evening','midnight','weekend','holiday','party','wedding','funeral','birthday','reunion',
        'mystery','crime','murder','justice','truth','lies','money','power','glory','honor','fortune','luck',
        'north','south','east','west','central','upper','lower','inner','outer','grand','royal','common',
        'one','two','three','seven','ten','hundred','thousand','million','zero','double','triple','half'] as w
)
insert into imdb_series (tconst, title, title_type, start_year, end_year, votes, search_title)
select 'tt' || lpad((20000000 + i)::text, 8, '0'), t,
       case when i % 5 = 0 then 'tvMiniSeries' else 'tvSeries' end,
       1950 + i % 75, case when i % 3 = 0 then null else 1950 + i % 75 + i % 7 end,
       case when i % 4 = 0 then null else ((i::bigint * 7919) % 200000)::int end, lower(unaccent(t))
from (
    select i, initcap(w[1 + (i * 31) % n] || ' ' || w[1 + (i * 17 + 5) % n] ||
                      case when i % 3 > 0 then ' ' || w[1 + (i * 7 + 11) % n] else '' end ||
                      case when i % 5 = 1 then ' ' || w[1 + (i * 13 + 3) % n] else '' end) as t
    from words, lateral (select array_length(w, 1) as n) len, generate_series(1, 320000) as i
) titles
)SQL";

}  // namespace sdtest

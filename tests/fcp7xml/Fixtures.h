#pragma once

// Small xmeml files of our own that show what the samples do not: a
// transition between two clips of one file, a disabled clip, a generator,
// a nested sequence, markers, a speed change, missing media, a stereo pair
// of exploded tracks, a disabled track, drop-frame timecode given only as
// text; and two sequences in a project's bins.

// At 30000/1001: A is 0..60 of file-1 (timecode 1800) from 100; the
// dissolve 50..70 cuts at 60; B (disabled, the same file by reference)
// starts at the cut, 10 frames into its in point 200, and ends at 120; a
// gap to 150, a slug 150..180, the nested sequence 180..220. Audio: a gap,
// a clip without a file 30..120, a clip at 200% 120..150; a stereo pair
// whose second track is left out; a disabled track.
constexpr const char kFeaturesXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5">
<sequence id="seq-1">
  <name>Features</name>
  <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
  <timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><string>00:59:59;28</string><displayformat>DF</displayformat></timecode>
  <marker><name>Top</name><comment>check sound</comment><in>10</in><out>-1</out></marker>
  <media>
    <video>
      <track>
        <clipitem id="clipitem-1">
          <name>Shot A</name>
          <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
          <in>100</in><out>170</out><start>0</start><end>-1</end>
          <file id="file-1">
            <name>a.mov</name>
            <pathurl>file:///media/a.mov</pathurl>
            <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
            <duration>1000</duration>
            <timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><frame>1800</frame><displayformat>NDF</displayformat></timecode>
          </file>
          <marker><name>Beat</name><in>110</in><out>120</out><color><alpha>0</alpha><red>0</red><green>250</green><blue>10</blue></color></marker>
        </clipitem>
        <transitionitem>
          <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
          <start>50</start><end>70</end><alignment>center</alignment>
          <effect><name>Cross Dissolve</name><effectid>Cross Dissolve</effectid><effectcategory>Dissolve</effectcategory><effecttype>transition</effecttype><mediatype>video</mediatype></effect>
        </transitionitem>
        <clipitem id="clipitem-2">
          <name>Shot B</name>
          <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
          <enabled>FALSE</enabled>
          <in>200</in><out>270</out><start>-1</start><end>120</end>
          <file id="file-1"/>
        </clipitem>
        <generatoritem>
          <name>Slug</name>
          <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
          <in>0</in><out>30</out><start>150</start><end>180</end>
          <effect><name>Slug</name><effectid>slug</effectid><effectcategory>Matte</effectcategory><effecttype>generator</effecttype><mediatype>video</mediatype></effect>
        </generatoritem>
        <clipitem id="clipitem-3">
          <name>Nest</name>
          <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
          <in>0</in><out>40</out><start>180</start><end>220</end>
          <sequence id="seq-2">
            <name>Inner</name>
            <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>
            <media><video><track>
              <clipitem><name>Inner clip</name><in>5</in><out>45</out><start>0</start><end>40</end>
                <file id="file-2"><name>b c.mov</name><pathurl>file:///media/b%20c.mov</pathurl><duration>100</duration></file>
              </clipitem>
            </track></video></media>
          </sequence>
        </clipitem>
      </track>
    </video>
    <audio>
      <track>
        <clipitem><name>Missing</name><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><in>0</in><out>90</out><start>30</start><end>120</end></clipitem>
        <clipitem><name>Fast</name><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><in>0</in><out>60</out><start>120</start><end>150</end>
          <file id="file-1"/>
          <filter><effect><name>Time Remap</name><effectid>timeremap</effectid><effectcategory>motion</effectcategory><effecttype>motion</effecttype><mediatype>video</mediatype>
            <parameter><parameterid>speed</parameterid><name>speed</name><value>200</value></parameter></effect></filter>
        </clipitem>
      </track>
      <track currentExplodedTrackIndex="0" totalExplodedTrackCount="2">
        <clipitem><name>Left</name><in>0</in><out>10</out><start>0</start><end>10</end><file id="file-2"/></clipitem>
      </track>
      <track currentExplodedTrackIndex="1" totalExplodedTrackCount="2">
        <clipitem><name>Right</name><in>0</in><out>10</out><start>0</start><end>10</end><file id="file-2"/></clipitem>
      </track>
      <track><enabled>FALSE</enabled></track>
    </audio>
  </media>
</sequence>
</xmeml>
)";

// Two sequences: one in a project's children, one in a bin inside it.
constexpr const char kTwoSequencesXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xmeml version="5"><project><name>P</name><children>
<sequence><name>One</name><rate><timebase>25</timebase></rate><media><video><track>
  <clipitem><name>c1</name><in>5</in><out>30</out><start>0</start><end>25</end></clipitem>
</track></video></media></sequence>
<bin><name>B</name><children><sequence><name>Two</name><rate><timebase>24</timebase></rate><media/></sequence></children></bin>
</children></project></xmeml>
)";

<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns the report that ytester writes with -o into JUnit XML, the form CI systems read:

    xsltproc -o junit.xml ytester-junit.xsl REPORT

  One testsuite per test program (the runs of a program restarted after a crash together), named
  after the program's file; one testcase per case, named by its test path, with the program's
  file name as class name and the case's duration as time. A failed case carries a failure with
  its error and message texts; a case the program ended in (closed by the runner with exit
  status -256, after which the program was started again) carries an error; a case skipped with
  -s, or one that skipped itself at run time (its message "skipped: REASON"), carries skipped.

  The report does not record how a program ended, so the string parameter "failed" carries the
  runner's "FAIL: PROGRAM" console lines, one a line: a program named there whose cases show no
  failure or error (one that failed after its last case, or before its first) gets a testcase of
  its own named "[program]" with an error, as does a program that logged errors outside its
  cases.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common" extension-element-prefixes="exsl">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:param name="failed" select="''"/>

  <xsl:variable name="nl" select="'&#10;'"/>
  <xsl:variable name="skip-prefix" select="'skipped: '"/>
  <xsl:key name="runs-by-path" match="testbinary" use="@path"/>

  <!-- The last component of a path. -->
  <xsl:template name="file-name">
    <xsl:param name="path"/>
    <xsl:choose>
      <xsl:when test="contains($path, '/')">
        <xsl:call-template name="file-name">
          <xsl:with-param name="path" select="substring-after($path, '/')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$path"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The text of an error or message element: a message stands on lines of its own, between
       a line break and the indentation of its closing tag. -->
  <xsl:template name="text">
    <xsl:param name="of"/>
    <xsl:choose>
      <xsl:when test="starts-with($of, $nl)">
        <xsl:call-template name="trim-end">
          <xsl:with-param name="text" select="substring($of, 2)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$of"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="trim-end">
    <xsl:param name="text"/>
    <xsl:variable name="last" select="substring($text, string-length($text))"/>
    <xsl:choose>
      <xsl:when test="$last = ' ' or $last = $nl">
        <xsl:call-template name="trim-end">
          <xsl:with-param name="text" select="substring($text, 1, string-length($text) - 1)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The texts of error and message elements, one a line, in report order. -->
  <xsl:template name="texts">
    <xsl:param name="of"/>
    <xsl:for-each select="$of">
      <xsl:call-template name="text">
        <xsl:with-param name="of" select="string(.)"/>
      </xsl:call-template>
      <xsl:value-of select="$nl"/>
    </xsl:for-each>
  </xsl:template>

  <xsl:template match="/ytester">
    <xsl:variable name="suites">
      <xsl:for-each select="testbinary[generate-id() = generate-id(key('runs-by-path', @path)[1])]">
        <xsl:call-template name="suite">
          <xsl:with-param name="runs" select="key('runs-by-path', @path)"/>
        </xsl:call-template>
      </xsl:for-each>
    </xsl:variable>
    <xsl:variable name="all" select="exsl:node-set($suites)/testsuite"/>
    <testsuites name="ytester" tests="{sum($all/@tests)}" failures="{sum($all/@failures)}"
        errors="{sum($all/@errors)}" skipped="{sum($all/@skipped)}"
        time="{format-number(sum($all/@time), '0.000000')}">
      <xsl:copy-of select="$all"/>
    </testsuites>
  </xsl:template>

  <!-- All runs of one program. -->
  <xsl:template name="suite">
    <xsl:param name="runs"/>
    <xsl:variable name="program">
      <xsl:call-template name="file-name">
        <xsl:with-param name="path" select="@path"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="cases">
      <xsl:apply-templates select="$runs/testcase">
        <xsl:with-param name="program" select="$program"/>
      </xsl:apply-templates>
      <xsl:variable name="listed-failed"
          select="contains(concat($nl, $failed, $nl), concat($nl, 'FAIL: ', @path, $nl))"/>
      <xsl:variable name="case-failed" select="$runs/testcase/status[@result != 'success']"/>
      <xsl:if test="$runs/error or ($listed-failed and not($case-failed))">
        <testcase name="[program]" classname="{$program}" time="0.000000">
          <error message="the program failed outside its test cases">
            <xsl:call-template name="texts">
              <xsl:with-param name="of" select="$runs/error"/>
            </xsl:call-template>
          </error>
        </testcase>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="made" select="exsl:node-set($cases)/testcase"/>
    <testsuite name="{$program}" tests="{count($made)}" failures="{count($made[failure])}"
        errors="{count($made[error])}" skipped="{count($made[skipped])}"
        time="{format-number(sum($runs/duration), '0.000000')}">
      <xsl:copy-of select="$made"/>
      <xsl:if test="$runs/message">
        <system-out>
          <xsl:call-template name="texts">
            <xsl:with-param name="of" select="$runs/message"/>
          </xsl:call-template>
        </system-out>
      </xsl:if>
    </testsuite>
  </xsl:template>

  <xsl:template match="testcase">
    <xsl:param name="program"/>
    <xsl:variable name="skipped-itself"
        select="message[starts-with(substring-after(string(.), $nl), $skip-prefix)]"/>
    <xsl:variable name="skip-note">
      <xsl:call-template name="trim-end">
        <xsl:with-param name="text" select="substring-after(string($skipped-itself[1]), $skip-prefix)"/>
      </xsl:call-template>
    </xsl:variable>
    <testcase name="{@path}" classname="{$program}">
      <xsl:attribute name="time">
        <xsl:choose>
          <xsl:when test="duration"><xsl:value-of select="duration"/></xsl:when>
          <xsl:otherwise>0.000000</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <xsl:choose>
        <xsl:when test="@skipped = '1'">
          <skipped message="skipped on the command line"/>
        </xsl:when>
        <xsl:when test="status/@exit-status = '-256'">
          <error message="the program ended inside this case" type="crash">
            <xsl:call-template name="texts">
              <xsl:with-param name="of" select="error | message"/>
            </xsl:call-template>
          </error>
        </xsl:when>
        <xsl:when test="status/@result != 'success'">
          <failure type="failed">
            <xsl:attribute name="message">
              <xsl:choose>
                <xsl:when test="error"><xsl:value-of select="error[1]"/></xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="concat('exit status ', status/@exit-status)"/>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
            <xsl:call-template name="texts">
              <xsl:with-param name="of" select="error | message"/>
            </xsl:call-template>
          </failure>
        </xsl:when>
        <xsl:when test="$skipped-itself">
          <skipped message="{$skip-note}"/>
        </xsl:when>
        <xsl:when test="message">
          <system-out>
            <xsl:call-template name="texts">
              <xsl:with-param name="of" select="message"/>
            </xsl:call-template>
          </system-out>
        </xsl:when>
      </xsl:choose>
    </testcase>
  </xsl:template>
</xsl:stylesheet>

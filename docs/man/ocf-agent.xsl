<?xml version="1.0"?>
<!-- The manual page (roff) of an OCF resource agent, from the meta-data it prints: its
     description, each parameter with its type, default and flags, and the actions with their
     default timeouts. Text is escaped for roff: a backslash becomes \e and every line of text
     starts with \& so that no leading dot or quote reads as a request. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="text" encoding="UTF-8"/>
<xsl:strip-space elements="*"/>

<xsl:param name="provider" select="'yondra'"/>

<xsl:variable name="nl" select="'&#10;'"/>

<xsl:template name="escape">
  <xsl:param name="text"/>
  <xsl:choose>
    <xsl:when test="contains($text, '\')">
      <xsl:value-of select="substring-before($text, '\')"/>
      <xsl:text>\e</xsl:text>
      <xsl:call-template name="escape">
        <xsl:with-param name="text" select="substring-after($text, '\')"/>
      </xsl:call-template>
    </xsl:when>
    <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

<!-- One line of filled text. -->
<xsl:template name="line">
  <xsl:param name="text"/>
  <xsl:if test="normalize-space($text) != ''">
    <xsl:text>\&amp;</xsl:text>
    <xsl:call-template name="escape">
      <xsl:with-param name="text" select="normalize-space($text)"/>
    </xsl:call-template>
    <xsl:value-of select="$nl"/>
  </xsl:if>
</xsl:template>

<!-- Paragraphs, separated in the meta-data by an empty line. -->
<xsl:template name="paragraphs">
  <xsl:param name="text"/>
  <xsl:variable name="t" select="translate($text, '&#13;&#9;', '  ')"/>
  <xsl:choose>
    <xsl:when test="contains($t, '&#10;&#10;')">
      <xsl:call-template name="line">
        <xsl:with-param name="text" select="substring-before($t, '&#10;&#10;')"/>
      </xsl:call-template>
      <xsl:if test="normalize-space(substring-before($t, '&#10;&#10;')) != ''">
        <xsl:text>.PP&#10;</xsl:text>
      </xsl:if>
      <xsl:call-template name="paragraphs">
        <xsl:with-param name="text" select="substring-after($t, '&#10;&#10;')"/>
      </xsl:call-template>
    </xsl:when>
    <xsl:otherwise>
      <xsl:call-template name="line"><xsl:with-param name="text" select="$t"/></xsl:call-template>
    </xsl:otherwise>
  </xsl:choose>
</xsl:template>

<xsl:template match="/resource-agent">
  <xsl:variable name="page" select="concat('ocf_', $provider, '_', @name)"/>
  <xsl:text>.TH "</xsl:text>
  <xsl:value-of select="translate($page, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')"/>
  <xsl:text>" 7 "" "</xsl:text>
  <xsl:value-of select="concat($provider, ' ', @version)"/>
  <xsl:text>" "OCF resource agents"&#10;</xsl:text>
  <xsl:text>.SH NAME&#10;</xsl:text>
  <xsl:value-of select="$page"/>
  <xsl:text> \- </xsl:text>
  <xsl:call-template name="escape">
    <xsl:with-param name="text" select="normalize-space(shortdesc)"/>
  </xsl:call-template>
  <xsl:text>&#10;.SH SYNOPSIS&#10;</xsl:text>
  <xsl:text>.B pcs resource create&#10;.I RESOURCE&#10;</xsl:text>
  <xsl:value-of select="concat('.B ocf:', $provider, ':', @name, $nl)"/>
  <xsl:for-each select="parameters/parameter[@required = '1']">
    <xsl:value-of select="concat('.BI ', @name, '= VALUE', $nl)"/>
  </xsl:for-each>
  <xsl:text>[\fIPARAMETER\fR=\fIVALUE\fR ...] [\fBop\fR ...] \fB\-\-group\fR \fIGROUP\fR&#10;</xsl:text>
  <xsl:text>.SH DESCRIPTION&#10;</xsl:text>
  <xsl:call-template name="paragraphs">
    <xsl:with-param name="text" select="longdesc"/>
  </xsl:call-template>
  <xsl:text>.SH PARAMETERS&#10;</xsl:text>
  <xsl:apply-templates select="parameters/parameter"/>
  <xsl:text>.SH ACTIONS&#10;</xsl:text>
  <xsl:for-each select="actions/action">
    <xsl:value-of select="concat('.TP', $nl, '.B ', @name, $nl)"/>
    <xsl:text>\&amp;default timeout </xsl:text>
    <xsl:value-of select="@timeout"/>
    <xsl:if test="@interval">
      <xsl:value-of select="concat(', interval ', @interval)"/>
    </xsl:if>
    <xsl:value-of select="$nl"/>
  </xsl:for-each>
  <xsl:text>.SH SEE ALSO&#10;</xsl:text>
  <xsl:text>.BR yondra\-ocf (8),&#10;.BR yondra\-password (8),&#10;</xsl:text>
  <xsl:text>.BR yondra\-markers (8),&#10;.BR pcs (8),&#10;.BR crm_resource (8),&#10;</xsl:text>
  <xsl:text>.BR cibsecret (8);&#10;</xsl:text>
  <xsl:value-of select="concat('/usr/share/doc/', $provider, '/README.md', $nl)"/>
</xsl:template>

<xsl:template match="parameter">
  <xsl:value-of select="concat('.TP', $nl, '.B ', @name, $nl)"/>
  <xsl:call-template name="line">
    <xsl:with-param name="text" select="concat(shortdesc, '.')"/>
  </xsl:call-template>
  <xsl:call-template name="line">
    <xsl:with-param name="text" select="longdesc"/>
  </xsl:call-template>
  <xsl:text>.br&#10;\&amp;(</xsl:text>
  <xsl:value-of select="content/@type"/>
  <xsl:if test="content/option">
    <xsl:text>: </xsl:text>
    <xsl:for-each select="content/option">
      <xsl:if test="position() > 1"><xsl:text>, </xsl:text></xsl:if>
      <xsl:value-of select="@value"/>
    </xsl:for-each>
  </xsl:if>
  <xsl:choose>
    <xsl:when test="@required = '1'"><xsl:text>; required</xsl:text></xsl:when>
    <xsl:when test="content/@default = ''"><xsl:text>; default empty</xsl:text></xsl:when>
    <xsl:when test="content/@default">
      <xsl:text>; default </xsl:text>
      <xsl:call-template name="escape">
        <xsl:with-param name="text" select="content/@default"/>
      </xsl:call-template>
    </xsl:when>
  </xsl:choose>
  <xsl:if test="@reloadable = '1'"><xsl:text>; reloadable</xsl:text></xsl:if>
  <xsl:if test="@unique-group">
    <xsl:value-of select="concat('; unique group ', @unique-group)"/>
  </xsl:if>
  <xsl:text>)&#10;</xsl:text>
</xsl:template>

</xsl:stylesheet>

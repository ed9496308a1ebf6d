# A source whose text looks like markup: </textarea> and &lt; stay text.
TRICKY = "</textarea><script>alert(1)</script> &lt; &amp; \"quoted\" 'single'"

# cmake -DBODY=<fragment.html> -DTITLE=<text> -DOUTPUT=<page.html> -P HtmlPage.cmake
#
# Wraps the HTML that Python-Markdown writes (a fragment) into a page that
# names its encoding: the guide's trace texts are Chinese, and a browser on
# a Chinese Windows would otherwise read UTF-8 as GBK.
file(READ "${BODY}" _body)
file(WRITE "${OUTPUT}" "<!DOCTYPE html>
<html>
<head>
<meta charset=\"utf-8\">
<title>${TITLE}</title>
<style>body { max-width: 60em; margin: auto; font-family: sans-serif; }
table { border-collapse: collapse; } td, th { border: 1px solid #999; padding: 0.2em 0.4em; }
code { white-space: pre-wrap; }</style>
</head>
<body>
${_body}
</body>
</html>
")

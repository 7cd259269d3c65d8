{ GET /hello?name=Anna: greets whoever the query names. The query comes as
  the browser sent it (nothing decoded), and the name goes into the page
  escaped, so no visitor can put markup or script into it. }
uses Basic, HTTP, Vrel, PrimitiveVrel;

var
  Connection: Cardinal;
  Name: String;

begin
  Connection := StrToCard(PARAMETER1);
  Name := QueryParameter(Connection, 'name');
  if Name = '' then
    Name := 'stranger';
  WriteHTML(Connection, '<!DOCTYPE html>'#13#10'<html><head><title>Hello</title></head><body>');
  WriteHTML(Connection, '<p>Hello, ' + EscapeHTML(Name) + '!</p>');
  WriteHTML(Connection, '<p>You came from ' + EscapeHTML(QueryIP(Connection)) + '.</p>');
  WriteHTML(Connection, '</body></html>');
end.

{ GET /status: the players online and what the world holds. PARAMETER1 is
  the page's connection, passed to every HTTP function. }
uses Basic, HTTP, Vrel, PrimitiveVrel;

var
  Online: TObjectArray;
  I: Integer;

procedure Write(HTML: String);
begin
  WriteHTML(StrToCard(PARAMETER1), HTML);
end;

begin
  Online := ListOnlinePlayers;
  Write('<!DOCTYPE html>'#13#10'<html><head><title>' + EscapeHTML(ShardName) + ' status</title></head><body>');
  Write('<h1>' + EscapeHTML(ShardName) + '</h1>');
  Write('<h2>Players online: ' + IntToStr(Length(Online)) + '</h2><ul>');
  for I := 0 to Length(Online) - 1 do
    Write('<li>' + EscapeHTML(GetName(Online[I])) + ' (ID: ' + CardToStr(GetObjectID(Online[I])) + ')</li>');
  Write('</ul><h2>The world</h2><table>');
  Write('<tr><td>Players</td><td>' + IntToStr(Length(ListObjects(OTPLAYER))) + '</td></tr>');
  Write('<tr><td>NPCs</td><td>' + IntToStr(Length(ListObjects(OTNPC))) + '</td></tr>');
  Write('<tr><td>Items</td><td>' + IntToStr(Length(ListObjects(OTITEM))) + '</td></tr>');
  Write('</table></body></html>');
end.

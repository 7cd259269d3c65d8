{ Shared by every script of the shard: the server puts these declarations
  into each script before its own, so scripts that use them name the units
  Basic, Vrel and PrimitiveVrel. }

const
  ShardName = 'Kestrimar';

{ A console line that says which shard speaks. }
procedure Announce(Text: String);
begin
  PrintServerMessage(ShardName + ': ' + Text);
end;

{ A line of text on the screen of the player with that index (a command's
  PARAMETER1), as a system message in a pale yellow. }
procedure Tell(Player: String; Text: String);
var
  Who: TObjectReference;
begin
  Who := GetObjectReference(OTPLAYER, StrToCard(Player));
  SendText(TTSYSTEMMESSAGE, Who, Who, Text, 255, 240, 160);
end;

{ Whether the player who gave a command (PARAMETER1) may use one that is
  for privileged players; anybody else is told that he may not. }
function PrivilegedCaller(Command: String): Boolean;
begin
  Result := IsPrivileged(GetObjectReference(OTPLAYER, StrToCard(PARAMETER1)));
  if not Result then
    Tell(PARAMETER1, 'Only privileged players may use #' + Command + '.');
end;

{ The tile in front of a character, one step in the direction it faces. }
procedure FrontOf(Character: TObjectReference; var X, Y: Word);
var
  Facing: Byte;
begin
  X := GetObjectX(Character);
  Y := GetObjectY(Character);
  Facing := GetFacing(Character);
  if Facing in [DFNORTHEAST, DFEAST, DFSOUTHEAST] then X := X + 1;
  if Facing in [DFSOUTHWEST, DFWEST, DFNORTHWEST] then X := X - 1;
  if Facing in [DFNORTHWEST, DFNORTH, DFNORTHEAST] then Y := Y - 1;
  if Facing in [DFSOUTHEAST, DFSOUTH, DFSOUTHWEST] then Y := Y + 1;
end;

{ Text made safe to put into an HTML page: the five characters that mean
  something in HTML become their entities. Pages send what they write
  exactly as written, so everything a page echoes goes through this. }
function EscapeHTML(Text: String): String;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to Length(Text) do
    case Text[I] of
      '&': Result := Result + '&amp;';
      '<': Result := Result + '&lt;';
      '>': Result := Result + '&gt;';
      '"': Result := Result + '&quot;';
      '''': Result := Result + '&#39;';
    else
      Result := Result + Text[I];
    end;
end;
